// kura build-patch for patch makers, run as the built binary: the version a
// patch brings and the one it requires (stamped into its resources and
// judged by kura apply against the registry stand-in), signed stubs, and
// patches of only what changed between two releases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/exe_image_file.h"
#include "files/pe_version_block.h"
#include "files/raw_file.h"
#include "files/registry_key.h"
#include "patch/patch_data.h"
#include "patch/patch_transaction.h"
#include "patch/product.h"
#include "support/pe_builder.h"
#include "support/tool_run.h"
#include "support/tool_test.h"
#include "support/version_block_builder.h"

namespace fs = std::filesystem;
using kura::test::BuildVersionBlock;
using kura::test::PatternBytes;
using kura::test::PEFormat;
using kura::test::PEImage;
using kura::test::PEImageBuilder;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::Tree;
using kura::test::WriteFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A stub as patch.exe is built: its version block and "IDR_PATCH_VERSION"
// say 1.01.
PEImage Stub() {
  // The stub is a PE32+ image with a patterned 1500-byte .text section, the default version block
  // as resource 16/1, and an RCDATA "IDR_PATCH_VERSION" holding the four bytes "1.01". Tests
  // compare the default build against BuildVersionBlock(), so the block must stay the builder's
  // default.
  return PEImageBuilder(PEFormat::PE32Plus)
      .AddRawSection(".text", PatternBytes(1500, 1))
      .AddResource(16u, 1u, 0x0411, BuildVersionBlock())
      .AddResource("RT_RCDATA", "IDR_PATCH_VERSION", 0x0411, Bytes{'1', '.', '0', '1'})
      .Build();
}

// Resource (RT_RCDATA, `name`) of the executable at `path` as text; none
// when there is none.
std::optional<std::string> RcdataText(const fs::path& path, const char* name) {
  // If the file cannot be opened, parsed as a PE image, or has no such resource, the result is
  // nullopt. This is how the tests check that IDR_REQUIRED_VERSION is absent.
  ERawFile file;
  if (file.Open(path.string().c_str(), modeRead | shareRead) != 0) return std::nullopt;
  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file) || reader.OpenResource("RT_RCDATA", name, 0)) return std::nullopt;
  std::string text(reader.GetLength(), '\0');
  // The string is first sized to the resource length, then cut to what Read returned, so a short
  // read gives shorter text rather than trailing NULs.
  text.resize(reader.Read(text.data(), static_cast<std::uint32_t>(text.size())));
  return text;
}

// Reads the same way as RcdataText, but from the version block resource (type 16, id 1) and parses
// it. A block that fails to parse also gives nullopt, so ASSERT_TRUE on the result covers both a
// missing block and a broken one.
std::optional<EPEVersionBlock> VersionBlock(const fs::path& path) {
  ERawFile file;
  if (file.Open(path.string().c_str(), modeRead | shareRead) != 0) return std::nullopt;
  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file) || reader.OpenResource(16, 1, 0)) return std::nullopt;
  Bytes bytes(reader.GetLength());
  bytes.resize(reader.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  Expected<EPEVersionBlock> block = EPEVersionBlock::Parse(bytes);
  if (!block.IsOk()) return std::nullopt;
  return block.Take();
}

// Each test gets its own folder with stub.exe and src/a.txt. KURA_REGISTRY points into that
// folder, so the keys Install writes are the ones kura apply judges.
class PatchVersions : public kura::test::ToolTest {
protected:
  PatchVersions() : ToolTest("kura-versions-") {}

  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(Stub().Save(P("stub.exe")));
    WriteFile(Dir / "src" / "a.txt", "new a");
    // The earlier value is kept as an optional so TearDown can tell "was unset" apart from "was
    // set" and restore exactly that.
    const char* previous = std::getenv("KURA_REGISTRY");
    Previous = previous ? std::optional<std::string>(previous) : std::nullopt;
    // The third argument 1 overwrites any value already set for the duration of the test.
    setenv("KURA_REGISTRY", P("registry").c_str(), 1);
  }
  void TearDown() override {
    // The environment is restored before the base TearDown, which runs afterwards.
    if (Previous) setenv("KURA_REGISTRY", Previous->c_str(), 1);
    else unsetenv("KURA_REGISTRY");
    ToolTest::TearDown();
  }

  // Extra options come after the fixed arguments. The stub defaults to stub.exe, and passing a
  // patch built earlier makes that patch the stub.
  ToolRun Build(const std::string& out, std::vector<std::string> options = {}, const std::string& stub = "stub.exe") {
    std::vector<std::string> args = {"build-patch", "--stub", P(stub), "--from", P("src"), "-o", P(out)};
    args.insert(args.end(), options.begin(), options.end());
    return Kura(args);
  }

  // The product installed in "inst" at `version` (none: no DisplayVersion).
  void Install(const char* version) {
    // Both the install folder and the whole registry folder are wiped first, so each case in a
    // loop starts from "old a" and one fresh key with no leftover DisplayVersion.
    fs::remove_all(Dir / "inst");
    WriteFile(Dir / "inst" / "a.txt", "old a");
    fs::remove_all(Dir / "registry");
    ERegistryKey key;
    ASSERT_EQ(key.Create(platform::RegistryRoot::LocalMachine, UninstallKeyName, platform::KeyAllAccess), 0);
    ASSERT_EQ(key.SetString(InstallLocationValue, P("inst").c_str()), 0);
    if (version) {
      ASSERT_EQ(key.SetString(DisplayVersionValue, version), 0);
    }
  }
  std::string DisplayVersion() {
    ERegistryKey key;
    if (key.Open(platform::RegistryRoot::LocalMachine, UninstallKeyName, platform::KeyRead) != 0) return "<no key>";
    return key.QueryString(DisplayVersionValue, "<none>").GetText();
  }

  std::optional<std::string> Previous;
};

TEST_F(PatchVersions, VersionAndRequirementAreStampedIntoTheResources) {
  ToolRun plain = Build("plain.exe");
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  // The default leaves the stub's 1.01 block as it was.
  EXPECT_EQ(RcdataText(Dir / "plain.exe", "IDR_PATCH_VERSION"), "1.01");
  std::optional<EPEVersionBlock> block = VersionBlock(Dir / "plain.exe");
  ASSERT_TRUE(block);
  // Write() re-serialises the parsed block. Equality with BuildVersionBlock() shows the stub's
  // block came through unchanged.
  EXPECT_EQ(block->Write().Take(), BuildVersionBlock());

  // With --version 1.02, ProductVersion keeps the text as given and FileDescription becomes "Patch
  // 1.02". The numbers come out as 1 and 02 = 2, which fill FileVersion as 1,0,0,2.
  ToolRun next = Build("next.exe", {"--version", "1.02", "--requires", "1.01"});
  ASSERT_EQ(next.Status, 0) << next.Err;
  EXPECT_EQ(RcdataText(Dir / "next.exe", "IDR_PATCH_VERSION"), "1.02");
  EXPECT_EQ(RcdataText(Dir / "next.exe", "IDR_REQUIRED_VERSION"), "1.01");
  block = VersionBlock(Dir / "next.exe");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->GetString(u"FileDescription"), u"Patch 1.02");
  EXPECT_EQ(block->GetString(u"FileVersion"), u"1, 0, 0, 2");
  EXPECT_EQ(block->GetString(u"ProductVersion"), u"1.02");
  EXPECT_EQ(block->GetString(u"InternalName"), u"Patch");
  EXPECT_EQ(block->GetFileVersion(), (EPEVersionBlock::Numbers{1, 0, 0, 2}));
  EXPECT_EQ(block->GetProductVersion(), (EPEVersionBlock::Numbers{1, 0, 0, 2}));

  // A patch as the stub of another: its requirement goes unless given again.
  ToolRun again = Build("again.exe", {"--version", "1.2.3"}, "next.exe");
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(RcdataText(Dir / "again.exe", "IDR_PATCH_VERSION"), "1.2.3");
  EXPECT_EQ(RcdataText(Dir / "again.exe", "IDR_REQUIRED_VERSION"), std::nullopt);
  block = VersionBlock(Dir / "again.exe");
  ASSERT_TRUE(block);
  // "1.2.3" gives the parts 1, 2, 3, stamped as 1,2,0,3: the last given part lands in the fourth
  // field, just as 1.02 gave 1,0,0,2.
  EXPECT_EQ(block->GetFileVersion(), (EPEVersionBlock::Numbers{1, 2, 0, 3}));
}

// Each bad option set must end with exit status 2, a message containing the given fragment, and no
// output file. One part limit is 65535, so 1.65536 fails.
TEST_F(PatchVersions, VersionsThatCannotBeStampedAreRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    const char* errPart;
  } cases[] = {
      {"not a version", {"--version", "1.02b"}, "--version '1.02b'"},
      {"a part too large", {"--version", "1.65536"}, "65535"},
      {"five parts", {"--version", "1.2.3.4.5"}, "one to four numbers"},
      {"requires no version", {"--requires", "x"}, "--requires 'x'"},
      {"requires a newer version than its own", {"--version", "1.02", "--requires", "1.03"}, "newer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ToolRun run = Build("out.exe", c.options);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.errPart), std::string::npos) << run.Err;
    // The check runs on every case, so an out.exe left by any earlier case would also fail here.
    EXPECT_FALSE(fs::exists(Dir / "out.exe"));
  }
}

// kura apply judges the installed version as patch.exe does: exit code 5
// and nothing written when refused; equal versions apply again.
TEST_F(PatchVersions, ApplyRefusesNewerInstallationsAndOlderThanRequired) {
  // p101.exe has no --version, so it brings the stub's own 1.01.
  ASSERT_EQ(Build("p101.exe").Status, 0);
  ASSERT_EQ(Build("p102.exe", {"--version", "1.02"}).Status, 0);
  ASSERT_EQ(Build("p102r.exe", {"--version", "1.02", "--requires", "1.01"}).Status, 0);
  struct Case {
    const char* patch;
    const char* installed;  // null: no DisplayVersion
    int status;
    const char* errPart;  // for a refusal
  } cases[] = {
      {"p101.exe", "1.00", 0, nullptr},
      {"p101.exe", "1.01", 0, nullptr},
      {"p101.exe", nullptr, 0, nullptr},
      {"p101.exe", "1.02", 5, "the installed version 1.02 is newer than this patch's version 1.01"},
      {"p102.exe", "1.02", 0, nullptr},
      {"p102.exe", "1.1", 0, nullptr},  // 1.1 is 1.01
      {"p102.exe", "1.10", 5, "newer"},
      {"p102r.exe", "1.01", 0, nullptr},
      {"p102r.exe", "1.00", 5, "the installed version 1.00 is older than 1.01"},
      {"p102r.exe", nullptr, 5, "unknown"},
  };
  // Comparison is by number, part by part. For p102.exe, "1.1" equals 1.01 and is accepted, while
  // "1.10" has 10 > 2 and is refused as newer.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.patch) + " on " + (c.installed ? c.installed : "no version"));
    // Install resets the folder and registry each time, so cases do not affect one another.
    Install(c.installed);
    ToolRun run = Kura({"apply", P(c.patch)});
    EXPECT_EQ(run.Status, c.status) << run.Err;
    if (c.status == 0) {
      EXPECT_EQ(Slurp(Dir / "inst" / "a.txt"), "new a");
      // On success the registry's DisplayVersion becomes the version the patch brings.
      EXPECT_EQ(DisplayVersion(), c.patch == std::string("p101.exe") ? "1.01" : "1.02");
      continue;
    }
    EXPECT_NE(run.Err.find(c.errPart), std::string::npos) << run.Err;
    // Every refusal message must also contain this localised word, whatever the English detail.
    EXPECT_NE(run.Err.find("バージョン"), std::string::npos) << run.Err;
    EXPECT_EQ(Slurp(Dir / "inst" / "a.txt"), "old a");
    // Refused before the transaction began: not even its work folder.
    EXPECT_FALSE(fs::exists(Dir / "inst" / PatchWorkFolderName));
    // On refusal the registry keeps exactly what Install wrote, including an absent value.
    EXPECT_EQ(DisplayVersion(), c.installed ? c.installed : "<none>");
  }
  // A bare archive brings 1.01 and requires nothing.
  ASSERT_EQ(Kura({"create", P("bare.kar"), P("src")}).Status, 0);
  Install("1.02");
  EXPECT_EQ(Kura({"apply", P("bare.kar")}).Status, 5);
  Install("1.01");
  EXPECT_EQ(Kura({"apply", P("bare.kar")}).Status, 0);
}

TEST_F(PatchVersions, SignedStubsOnlyWithStripSignature) {
  PEImage signedStub = Stub();
  // The stub gets a 512-byte certificate table of 0xA5 bytes appended, which makes build-patch
  // treat it as signed.
  signedStub.AppendCertificateTable(Bytes(512, 0xA5));
  ASSERT_TRUE(signedStub.Save(P("signed.exe")));

  ToolRun refused = Build("out.exe", {}, "signed.exe");
  // Without --strip-signature the build fails with status 1, names the option in its message, and
  // writes nothing.
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("--strip-signature"), std::string::npos) << refused.Err;
  EXPECT_FALSE(fs::exists(Dir / "out.exe"));

  ToolRun stripped = Build("out.exe", {"--strip-signature"}, "signed.exe");
  ASSERT_EQ(stripped.Status, 0) << stripped.Err;
  ASSERT_EQ(Build("unsigned.exe").Status, 0);
  // The stripped build is byte-identical to a build from the unsigned stub, so no trace of the
  // signature reaches the output.
  EXPECT_EQ(Slurp(Dir / "out.exe"), Slurp(Dir / "unsigned.exe"));

  // A patch signed afterwards still lists and tests.
  const std::string patch = Slurp(Dir / "out.exe");
  PEImage signedPatch;
  signedPatch.Bytes.assign(patch.begin(), patch.end());
  // The PE header offset is read from the DOS header field at 0x3C. AppendCertificateTable needs
  // it to work on raw bytes loaded this way.
  signedPatch.PEOffset = signedPatch.Get32(0x3C);
  signedPatch.AppendCertificateTable(Bytes(700, 0x5A));
  ASSERT_TRUE(signedPatch.Save(P("signed-patch.exe")));
  ToolRun list = Kura({"list", P("signed-patch.exe")});
  EXPECT_EQ(list.Status, 0) << list.Err;
  // Listing must still find the archive once a 700-byte certificate table follows the patch.
  EXPECT_EQ(list.Out, "a.txt\n");
  EXPECT_EQ(Kura({"test", P("signed-patch.exe")}).Status, 0);
}

// Every rewrite build-patch makes of the stub (the version resources and
// block, the signature dropped, an archive of only what changed) leaves the
// archive's digest true to the archive: the patch verifies and applies, and
// a byte changed in its patch data is caught before anything is written.
TEST_F(PatchVersions, DigestVerifiesAfterEveryRewriteOfTheStub) {
  PEImage signedStub = Stub();
  signedStub.AppendCertificateTable(Bytes(512, 0xA5));
  ASSERT_TRUE(signedStub.Save(P("signed.exe")));
  // Old and new share b.txt, a.txt changed, and c.txt is new, so only a.txt and c.txt go into the
  // patch.
  WriteFile(Dir / "old" / "a.txt", "old a");
  WriteFile(Dir / "old" / "b.txt", "same");
  WriteFile(Dir / "src" / "b.txt", "same");
  WriteFile(Dir / "src" / "c.txt", "added");
  ToolRun built = Build("p102.exe",
                        {"--base", P("old"), "--version", "1.02", "--requires", "1.01", "--strip-signature"},
                        "signed.exe");
  ASSERT_EQ(built.Status, 0) << built.Err;
  EXPECT_EQ(Kura({"list", P("p102.exe")}).Out, "a.txt\nc.txt\n");

  {
    PatchData data;
    ASSERT_FALSE(data.OpenFile(EString(P("p102.exe").c_str())));
    // VerifyDigest returns an Expected<bool>. An OK status with false means the patch has no
    // digest, which the message reports.
    Expected<bool> verified = data.VerifyDigest(nullptr);
    ASSERT_TRUE(verified.IsOk()) << verified.GetStatus().Describe();
    EXPECT_TRUE(*verified) << "the patch carries no digest";
  }

  Install("1.01");
  // b.txt is left out of the patch, so the installed copy must already match for the final tree to
  // hold all three files.
  WriteFile(Dir / "inst" / "b.txt", "same");
  ToolRun applied = Kura({"apply", P("p102.exe")});
  ASSERT_EQ(applied.Status, 0) << applied.Err;
  EXPECT_EQ(Tree(Dir / "inst"), (std::map<std::string, std::string>{
                                    {"a.txt", "new a"}, {"b.txt", "same"}, {"c.txt", "added"}}));
  EXPECT_EQ(DisplayVersion(), "1.02");

  // One byte of the archive changed: damaged, and nothing written.
  std::string patch = Slurp(Dir / "p102.exe");
  std::uint32_t offset = 0, size = 0;
  {
    ERawFile file;
    ASSERT_EQ(file.Open(P("p102.exe").c_str(), modeRead | shareRead), 0);
    EXEImageFileObject reader;
    ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
    // This finds where the patch data resource lies in the file, so a byte inside the archive
    // itself can be changed, not one in the PE wrapper.
    ASSERT_EQ(reader.FindResourceData(PatchDataResourceType, PatchDataResourceName, 0, &offset, &size), nullptr);
  }
  // Requiring more than 16 bytes keeps offset + size - 1 inside the resource; a size of 0 would
  // wrap the unsigned index.
  ASSERT_GT(size, 16u);
  // Flipping the lowest bit of the resource's last byte changes one byte of the archive and
  // nothing else.
  patch[offset + size - 1] = static_cast<char>(patch[offset + size - 1] ^ 0x01);
  WriteFile(Dir / "damaged.exe", patch);
  Install("1.01");
  ToolRun damaged = Kura({"apply", P("damaged.exe")});
  // A failed digest check exits with the PatchDataNotFound outcome as its integer status.
  EXPECT_EQ(damaged.Status, static_cast<int>(PatchOutcome::PatchDataNotFound)) << damaged.Err;
  EXPECT_NE(damaged.Err.find("digest"), std::string::npos) << damaged.Err;
  // Install removed b.txt, so only the old a.txt remains, showing nothing from the damaged patch
  // was written.
  EXPECT_EQ(Tree(Dir / "inst"), (std::map<std::string, std::string>{{"a.txt", "old a"}}));
  EXPECT_EQ(DisplayVersion(), "1.01");
}

// --base: only what is new or changed goes in; what a patch cannot do is
// said, and a folder the old release lacks is refused.
class BuildPatchBase : public kura::test::ToolTest {
protected:
  // The old release has Data/ with a capital letter, a 3-byte size.dat, and two files (gone.txt,
  // old-only/x.txt) that the new release lacks.
  BuildPatchBase() : ToolTest("kura-base-") {}

  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(Stub().Save(P("stub.exe")));
    WriteFile(Dir / "old" / "same.txt", "same");
    WriteFile(Dir / "old" / "Data" / "level.dat", "level 1");
    WriteFile(Dir / "old" / "Data" / "size.dat", "abc");
    WriteFile(Dir / "old" / "gone.txt", "gone");
    WriteFile(Dir / "old" / "old-only" / "x.txt", "x");
    MakeNewRelease();
  }

  // The new release is rebuilt from scratch, so each case in a loop starts from the same tree
  // whatever the previous case changed.
  void MakeNewRelease() {
    fs::remove_all(Dir / "new");
    WriteFile(Dir / "new" / "same.txt", "same");
    WriteFile(Dir / "new" / "data" / "level.dat", "level 2");  // the case of a folder does not matter
    WriteFile(Dir / "new" / "data" / "size.dat", "abcd");
    WriteFile(Dir / "new" / "added.txt", "added");
  }

  ToolRun Build(const std::string& oldDir, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"build-patch", "--stub", P("stub.exe"), "--from", P("new"), "--base", P(oldDir),
                                     "-o", P("patch.exe")};
    args.insert(args.end(), more.begin(), more.end());
    return Kura(args);
  }
};

TEST_F(BuildPatchBase, CarriesOnlyWhatIsNewOrChanged) {
  ToolRun run = Build("old");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // same.txt is the one unchanged file. gone.txt and old-only/x.txt are the two removed. Changed
  // paths are spelled with the new release's lowercase "data".
  EXPECT_EQ(run.Out,
            "added     added.txt\n"
            "changed   data/level.dat\n"
            "changed   data/size.dat\n"
            "1 added, 2 changed, 1 unchanged (left out), 2 removed\n");
  // Each removed file gets a warning on stderr, in path order, naming the base folder as given.
  EXPECT_EQ(run.Err,
            "kura: warning: 'gone.txt' is in '" + P("old") + "' but not in the new release: a patch cannot remove it\n"
            "kura: warning: 'old-only/x.txt' is in '" + P("old") + "' but not in the new release: a patch cannot remove it\n");
  ToolRun list = Kura({"list", P("patch.exe")});
  // The folder entry data/ is listed, but nothing from old-only/ is, since only new or changed
  // files and their folders go in.
  EXPECT_EQ(list.Out, "added.txt\ndata/\ndata/level.dat\ndata/size.dat\n");
  fs::create_directories(Dir / "x");
  ASSERT_EQ(Kura({"extract", P("patch.exe"), "-C", P("x")}).Status, 0);
  EXPECT_EQ(Tree(Dir / "x"), (std::map<std::string, std::string>{{"added.txt", "added"},
                                                                  {"data/", ""},
                                                                  {"data/level.dat", "level 2"},
                                                                  {"data/size.dat", "abcd"}}));
  // -q silences the summary on stdout.
  EXPECT_EQ(Build("old", {"-q"}).Out, "");
}

TEST_F(BuildPatchBase, RefusesWhatThePatcherCannotDo) {
  struct Case {
    const char* label;
    std::function<void()> change;
    std::string errPart;
  } cases[] = {
      {"a file in a folder the old release lacks",
       [&] { WriteFile(Dir / "new" / "maps" / "deep" / "m.dat", "m"); },
       "the old release has no folder 'maps/': the patch would need it for 'maps/deep/m.dat'"},
      {"a folder where the old release has a file", [&] { WriteFile(Dir / "new" / "gone.txt" / "f", "f"); },
       "'gone.txt' is a folder in the new release and a file in the old one"},
      {"nothing new", [&] {
         // The new release is left with only same.txt, which matches the old one, so there is
         // nothing to carry.
         fs::remove_all(Dir / "new");
         WriteFile(Dir / "new" / "same.txt", "same");
       },
       "no patch to make"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Resetting before each change keeps one case's alteration from leaking into the next.
    MakeNewRelease();
    c.change();
    ToolRun run = Build("old");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(c.errPart), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "patch.exe"));
  }
  // A base folder that does not exist fails with status 1 and a message ending in "is not a
  // directory".
  ToolRun missing = Build("none");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("is not a directory"), std::string::npos) << missing.Err;
  // --archive together with --base is refused with status 2, the same status used for bad options.
  ToolRun withArchive = Kura({"build-patch", "--stub", P("stub.exe"), "--archive", P("a.kar"), "--base", P("old"), "-o",
                              P("patch.exe")});
  EXPECT_EQ(withArchive.Status, 2);
}

// A new folder that holds no file is only warned of: the patcher would not
// create it, and nothing in the patch needs it.
TEST_F(BuildPatchBase, EmptyNewFoldersAreLeftOutWithAWarning) {
  // Only empty folders are added, nested two deep, so the build still has the changed files to
  // carry and succeeds.
  fs::create_directories(Dir / "new" / "empty" / "deeper");
  ToolRun run = Build("old");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("kura: warning: the new folder 'empty/' holds no file and is left out"), std::string::npos)
      << run.Err;
  // No entry containing "empty" may appear in the patch listing.
  EXPECT_EQ(Kura({"list", P("patch.exe")}).Out.find("empty"), std::string::npos);
}

}  // namespace
