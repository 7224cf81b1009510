// kura apply, run as the built binary on an installation directory with an
// uninstall log: how the directory may be spelt, and what a failure says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch/patch_journal.h"
#include "support/archive_builder.h"
#include "support/pe_builder.h"
#include "support/tool_run.h"
#include "support/tool_test.h"

namespace fs = std::filesystem;
using kura::test::Bytes;
using kura::test::FixtureEntry;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::WriteFile;

namespace {

class KuraApply : public kura::test::ToolTest {
protected:
  KuraApply() : ToolTest("kura-apply-") {}

  void SavePatch(const std::vector<FixtureEntry>& entries) {
    const Bytes archive = kura::test::Archive(entries);
    WriteFile(Dir / "patch.kar", std::string(archive.begin(), archive.end()));
  }
  // A fresh installation "inst" whose log lists its own directory.
  void MakeInstallation() {
    fs::remove_all(Dir / "inst");
    WriteFile(Dir / "inst" / "uninst.log",
              "<setup><directory path=\"" + P("inst") + "\"><file path=\"old.txt\"/></directory></setup>");
  }

};

// The log names the directory by its plain absolute path; any other
// spelling of the same directory must still find it.
TEST_F(KuraApply, RecordsFilesHoweverTheDirectoryIsSpelt) {
  SavePatch({FixtureEntry::File("new.txt", {'n'})});
  fs::create_directories(Dir / "other");
  for (const std::string& spelling : {P("inst"), P("inst/"), P("./inst"), P("inst//"), P("other/../inst")}) {
    SCOPED_TRACE(spelling);
    MakeInstallation();
    ToolRun run = Kura({"apply", P("patch.kar"), "--install-dir", spelling});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Slurp(Dir / "inst" / "new.txt"), "n");
    EXPECT_NE(Slurp(Dir / "inst" / "uninst.log").find("<file path=\"new.txt\"/>"), std::string::npos);
  }
}

TEST_F(KuraApply, FailuresNameTheFileAndTheCause) {
  FixtureEntry shortEntry = FixtureEntry::File("short.bin", Bytes(100, 's'));
  shortEntry.HasLength = true;
  shortEntry.Length = 500;
  struct Case {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    std::string PatchData;  // relative to the test's directory
    int Status;
    std::string Detail;
    std::string Outcome;
  };
  const Case cases[] = {
      {"no patch file", {}, "none.kar", 2, "kura: cannot open '" + P("none.kar") + "': No such file or directory",
       "パッチデータが見つかりません。"},
      {"patch is a directory", {}, "inst", 2, "kura: cannot open '" + P("inst") + "': Is a directory",
       "パッチデータが見つかりません。"},
      {"no such subdirectory",
       {FixtureEntry::Dir("sub", {FixtureEntry::File("in.txt", {'x'})})},
       "patch.kar",
       3,
       "kura: cannot write '" + P("inst/sub/in.txt") + "': no such directory '" + P("inst/sub/") + "'",
       "パッチ適用中にエラーが発生しました。"},
      {"damaged entry", {shortEntry}, "patch.kar", 2, "kura: '" + P("patch.kar") + "' is damaged: ",
       "パッチデータが見つかりません。"},
      {"unsafe name", {FixtureEntry::File("..", {'x'})}, "patch.kar", 3, "kura: refusing unsafe entry name '" + P("inst/..") + "'",
       "パッチ適用中にエラーが発生しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    MakeInstallation();
    SavePatch(c.Entries);
    const std::string logBefore = Slurp(Dir / "inst" / "uninst.log");
    ToolRun run = Kura({"apply", P(c.PatchData), "--install-dir", P("inst")});
    EXPECT_EQ(run.Status, c.Status);
    // The cause first, then the outcome, each once.
    const std::size_t detail = run.Err.find(c.Detail);
    const std::size_t outcome = run.Err.find("kura: " + c.Outcome + "\n");
    ASSERT_NE(detail, std::string::npos) << run.Err;
    ASSERT_NE(outcome, std::string::npos) << run.Err;
    EXPECT_LT(detail, outcome) << run.Err;
    EXPECT_EQ(run.Err.find(c.Detail, detail + 1), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Slurp(Dir / "inst" / "uninst.log"), logBefore);
  }
}

// A patch made by build-patch carries the digest of its archive: one byte
// of a file stored raw changed in the executable is refused with exit 2
// and the damage named, before anything is written.
TEST_F(KuraApply, PatchWithAChangedByteIsRefused) {
  const std::string content(3000, 'q');
  WriteFile(Dir / "src" / "data.bin", content);
  ASSERT_TRUE(kura::test::PEImageBuilder().AddRawSection(".text", Bytes(64, 0x90)).Build().Save(P("stub.exe")));
  ToolRun build = Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "-o", P("patch.exe")});
  ASSERT_EQ(build.Status, 0) << build.Err;
  std::string bytes = Slurp(Dir / "patch.exe");
  const std::size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos) << "stored raw";
  MakeInstallation();
  const std::string logBefore = Slurp(Dir / "inst" / "uninst.log");
  bytes[at + 1000] = 'r';
  WriteFile(Dir / "damaged.exe", bytes);
  ToolRun run = Kura({"apply", P("damaged.exe"), "--install-dir", P("inst")});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("kura: '" + P("damaged.exe") + "' is damaged: "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("kura: パッチデータが見つかりません。\n"), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(Dir / "inst" / "data.bin"));
  EXPECT_EQ(Slurp(Dir / "inst" / "uninst.log"), logBefore);

  ToolRun intact = Kura({"apply", P("patch.exe"), "--install-dir", P("inst")});
  EXPECT_EQ(intact.Status, 0) << intact.Err;
  EXPECT_EQ(Slurp(Dir / "inst" / "data.bin"), content);
}

// What a run killed midway leaves (a journal saying a.txt was being
// replaced, its backup, the new a.txt and a new file) is rolled back by the
// next kura apply, which says so and then applies its own patch.
TEST_F(KuraApply, RunKilledMidwayIsRolledBackAndSaid) {
  MakeInstallation();
  const std::string logBefore = Slurp(Dir / "inst" / "uninst.log");
  JournalContents plan;
  plan.InstallDirectory = EWideString((P("inst") + "/").c_str());
  plan.Changes.push_back(JournalChange{JournalChangeKind::Replace, EWideString("old.txt")});
  plan.Changes.push_back(JournalChange{JournalChangeKind::Create, EWideString("half.txt")});
  WriteFile(Dir / "inst" / ".kura-patch" / "journal", FormatJournalPlan(plan) + "done 0\ndone 1\n");
  WriteFile(Dir / "inst" / ".kura-patch" / "b0" / "0", "old");
  WriteFile(Dir / "inst" / "old.txt", "new from the killed run");
  WriteFile(Dir / "inst" / "half.txt", "new from the killed run");
  SavePatch({FixtureEntry::File("new.txt", {'n'})});
  ToolRun run = Kura({"apply", P("patch.kar"), "--install-dir", P("inst")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("kura: an interrupted patch run was rolled back (2 files restored)"), std::string::npos)
      << run.Err;
  EXPECT_EQ(Slurp(Dir / "inst" / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(Dir / "inst" / "half.txt"));
  EXPECT_FALSE(fs::exists(Dir / "inst" / ".kura-patch"));
  EXPECT_EQ(Slurp(Dir / "inst" / "new.txt"), "n");
  EXPECT_NE(Slurp(Dir / "inst" / "uninst.log").find("new.txt"), std::string::npos);

  // A backup gone: nothing can be put back, the journal stays and the files
  // left are named; nothing is applied (exit 3).
  MakeInstallation();
  WriteFile(Dir / "inst" / ".kura-patch" / "journal", FormatJournalPlan(plan) + "done 0\n");
  fs::create_directories(Dir / "inst" / ".kura-patch" / "b0");
  WriteFile(Dir / "inst" / "old.txt", "new from the killed run");
  ToolRun stuck = Kura({"apply", P("patch.kar"), "--install-dir", P("inst")});
  EXPECT_EQ(stuck.Status, 3);
  EXPECT_NE(stuck.Err.find("Left to restore by hand:\n  '" + P("inst/old.txt") + "' (its old version is lost)"),
            std::string::npos)
      << stuck.Err;
  EXPECT_TRUE(fs::exists(Dir / "inst" / ".kura-patch" / "journal"));
  EXPECT_FALSE(fs::exists(Dir / "inst" / "new.txt"));
}

}  // namespace
