// Opening patch data from real files: executables that carry it, bare
// archives, and every step at which opening stops, with its cause.
#include "patch/patch_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "patch_fixture.h"
#include "support/pe_builder.h"

namespace kura::test {
namespace {

using FE = FixtureEntry;

// A PE image with one 64-byte section of 0x90 bytes and the given resource; PatchData must find
// the archive inside that resource.
Bytes Executable(const PEResource& resource) {
  return PEImageBuilder().AddRawSection(".text", Bytes(64, 0x90)).AddResource(resource.Type, resource.Name,
                                                                             resource.Language, resource.Data)
      .Build()
      .Bytes;
}

// The names at the archive's root, in listing order.
std::vector<std::string> RootNames(EKURAArchive& archive) {
  // Entries with a null pointer or a null Entry are skipped rather than listed.
  EKURAArchive::EFileList list;
  archive.GetFileList(&list);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    if (list.GetAt(i) && list.GetAt(i)->Entry) names.push_back(list.GetAt(i)->Entry->GetName());
  }
  return names;
}

TEST(PatchData, NamedFilesAndWhereTheyFail) {
  const Bytes archive = Archive({FE::File("a.txt", {'a'})});
  struct Case {
    const char* Name;
    std::function<void(const Installation&)> Make;  // writes PatchPath()
    std::optional<PatchStep> Step;                   // none: opens
    StatusCode Code;
    std::string Reason;  // empty: not checked
  };
  // For example "the numeric RCDATA type" stores the archive under type 10 instead of the name
  // "RT_RCDATA", and opening stops at FindPatchData with NotFound.
  const Case cases[] = {
      {"bare archive", [&](const Installation& i) { i.WriteBytes(archive); }, std::nullopt, StatusCode::Ok, ""},
      {"patch executable",
       [&](const Installation& i) { i.WriteBytes(Executable({"RT_RCDATA", "IDR_ARCHIVE", 1041, archive})); },
       std::nullopt, StatusCode::Ok, ""},
      {"no such file", [](const Installation&) {}, PatchStep::OpenPatchFile, StatusCode::NotFound,
       "No such file or directory"},
      {"a directory", [](const Installation& i) { fs::create_directory(i.PatchPath()); }, PatchStep::OpenPatchFile,
       StatusCode::InvalidArgument, "Is a directory"},
      {"starts like an executable", [](const Installation& i) { WriteText(i.PatchPath(), "MZ, and nothing more"); },
       PatchStep::ReadExecutable, StatusCode::Unsupported, exeMessageNotPEImage},
      {"another resource name",
       [&](const Installation& i) { i.WriteBytes(Executable({"RT_RCDATA", "OTHER", 0, archive})); },
       PatchStep::FindPatchData, StatusCode::NotFound, ""},
      {"the numeric RCDATA type",
       [&](const Installation& i) { i.WriteBytes(Executable({10u, "IDR_ARCHIVE", 0, archive})); },
       PatchStep::FindPatchData, StatusCode::NotFound, ""},
      {"resource that is no archive",
       [](const Installation& i) { i.WriteBytes(Executable({"RT_RCDATA", "IDR_ARCHIVE", 0, Bytes(100, 'x')})); },
       PatchStep::OpenArchive, StatusCode::Damaged, ""},
      {"neither executable nor archive", [](const Installation& i) { WriteText(i.PatchPath(), "plain text"); },
       PatchStep::OpenArchive, StatusCode::Damaged, ""},
      {"empty file", [](const Installation& i) { WriteText(i.PatchPath(), ""); }, PatchStep::OpenArchive,
       StatusCode::Damaged, ""},
  };
  // One object for every case: each open starts from what the last one left.
  PatchData data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh Installation per case, so "no such file" finds nothing at PatchPath.
    Installation inst;
    c.Make(inst);
    // nullopt means the file opened; otherwise the failure carries the step, the cause and the
    // path.
    const std::optional<PatchFailure> failure = data.OpenFile(inst.PatchPath().c_str());
    if (!c.Step) {
      // The streamed message is evaluated only when the assertion fails, that is when failure
      // holds a value, so the dereference is safe there.
      ASSERT_FALSE(failure) << failure->Reason();
      EXPECT_EQ(RootNames(data.GetArchive()), std::vector<std::string>{"a.txt"});
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Step, *c.Step);
    EXPECT_EQ(failure->Cause.GetCode(), c.Code);
    // The path in the failure is wide and must equal the path that was passed in.
    EXPECT_EQ(Narrow(failure->Path), inst.PatchPath());
    // Every failing case must give some reason text, even where its exact wording is not checked.
    EXPECT_FALSE(failure->Reason().empty());
    if (!c.Reason.empty()) {
      EXPECT_EQ(failure->Reason(), c.Reason);
    }
  }
}

TEST(PatchData, FileHeldWithoutSharingIsInUse) {
  Installation inst;
  inst.SavePatch({FE::File("a.txt", {'a'})});
  ERawFile holder;
  // Opened for reading and writing with no share flags, so PatchData cannot open the file while
  // holder has it.
  ASSERT_EQ(holder.Open(inst.PatchPath().c_str(), modeRead | modeWrite), 0);
  PatchData data;
  const std::optional<PatchFailure> failure = data.OpenFile(inst.PatchPath().c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Step, PatchStep::OpenPatchFile);
  EXPECT_EQ(failure->Cause.GetCode(), StatusCode::InUse);
  EXPECT_EQ(failure->Reason(), "in use by another program");
  holder.Close();
  // Once the holder closes, the same PatchData opens the file, so the earlier failure left nothing
  // in the way.
  EXPECT_FALSE(data.OpenFile(inst.PatchPath().c_str()));
}

// The running program is read as an executable, never as a bare archive:
// this test program is no PE image, and that is where opening stops.
TEST(PatchData, OwnExecutableMustBeAnExecutable) {
  PatchData data;
  const std::optional<PatchFailure> failure = data.OpenOwnExecutable();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Step, PatchStep::ReadExecutable);
  // The same detail text as the case "starts like an executable".
  EXPECT_STREQ(failure->Cause.GetDetail(), exeMessageNotPEImage);
}

}  // namespace
}  // namespace kura::test
