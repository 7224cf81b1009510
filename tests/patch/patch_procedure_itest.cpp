// The patch procedure on real directories: files, uninstall logs, the
// registry stand-in, the outcomes and the failure records.
#include "patch/patch_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "patch_fixture.h"
#include "archive/sha256.h"
#include "files/registry_key.h"
#include "platform/file_faults.h"
#include "support/pe_builder.h"

namespace kura::test {
namespace {

using FE = FixtureEntry;

std::string Logged(const Installation& inst, const std::string& relative) { return ReadText(inst.LogPath(relative)); }

TEST(PatchProcedure, EntrySizesAndOverwrite) {
  struct Case {
    std::size_t Size;
    std::size_t Existing;  // bytes of an older file at the target; 0: none
  };
  for (const Case c : {Case{0, 0}, Case{0x10000, 0}, Case{0x10001, 0}, Case{5, 0x20000}, Case{0x10001, 3}}) {
    SCOPED_TRACE(std::to_string(c.Size) + " over " + std::to_string(c.Existing));
    Installation inst;
    if (c.Existing) WriteText(inst / "f.bin", std::string(c.Existing, 'o'));
    const Bytes data = Pattern(c.Size, 7);
    inst.SavePatch({FE::File("f.bin", data)});
    EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
    EXPECT_EQ(ReadText(inst / "f.bin"), AsText(data));
    EXPECT_TRUE(inst.Leftovers().empty());
  }
}

TEST(PatchProcedure, DepthFirstInListingOrder) {
  Installation inst;
  inst.MakeDirectory("d");
  inst.SavePatch({FE::File("z.txt", {'z'}), FE::Dir("d", {FE::File("x.txt", {'x'})}), FE::File("a.txt", {'a'})});
  RecordingObserver observer;
  const PatchRun run = inst.Run(&observer);
  ASSERT_EQ(run.Outcome, PatchOutcome::Applied);
  EXPECT_FALSE(run.Failure);
  EXPECT_EQ(observer.Installations, std::vector<std::string>{inst.Dir() + "/"});
  const std::vector<std::string> expected = {inst / "a.txt", inst / "d/x.txt", inst / "z.txt"};
  EXPECT_EQ(observer.Written, expected);
  EXPECT_STREQ(OutcomeMessage(run.Outcome), "パッチを適用しました。");
}

// The patcher creates no folder: a patch that needs one the installation
// lacks fails before anything is written, naming the file and the folder.
TEST(PatchProcedure, MissingSubdirectoryFailsBeforeAnythingIsWritten) {
  Installation inst;
  inst.WriteLog("");
  const auto before = inst.Snapshot();
  inst.SavePatch({FE::File("a.txt", {'a'}), FE::Dir("missing", {FE::Dir("deeper", {FE::File("x.txt", {'x'})})}),
                  FE::Dir("nofiles", {}), FE::File("z.txt", {'z'})});
  const PatchRun run = inst.Run();
  EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
  EXPECT_EQ(inst.Snapshot(), before);
  ASSERT_TRUE(run.Failure);
  EXPECT_EQ(Narrow(run.Failure->Path), inst / "missing/deeper/x.txt");
  EXPECT_EQ(Narrow(run.Failure->Related), inst / "missing/");
  EXPECT_EQ(run.Failure->Step, PatchStep::CheckFolder);
  EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::NotFound);
  EXPECT_STREQ(OutcomeMessage(run.Outcome), "パッチ適用中にエラーが発生しました。");
}

TEST(PatchProcedure, EachLevelRecordsInItsOwnLogOnly) {
  Installation inst;
  inst.MakeDirectory("sub/nolog");
  inst.WriteLog("", {"old.txt"});
  inst.WriteLog("sub");
  inst.SavePatch({FE::File("a.txt", {'a'}),
                  FE::Dir("sub", {FE::File("b.txt", {'b'}), FE::Dir("nolog", {FE::File("c.txt", {'c'})})})});
  ASSERT_EQ(inst.Apply(), PatchOutcome::Applied);

  const std::string top = Logged(inst, "");
  const std::string sub = Logged(inst, "sub");
  EXPECT_EQ(top.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << top;
  EXPECT_NE(top.find("<file path=\"old.txt\"/>"), std::string::npos) << top;
  EXPECT_NE(top.find("<file path=\"a.txt\"/>"), std::string::npos) << top;
  EXPECT_EQ(top.find("b.txt"), std::string::npos) << top;
  EXPECT_NE(sub.find("<file path=\"b.txt\"/>"), std::string::npos) << sub;
  EXPECT_EQ(sub.find("a.txt"), std::string::npos) << sub;
  EXPECT_EQ(top.find("c.txt") + sub.find("c.txt"), 2 * std::string::npos);
  EXPECT_EQ(ReadText(inst / "sub/nolog/c.txt"), "c");
}

TEST(PatchProcedure, SecondRunAddsNothing) {
  Installation inst;
  inst.WriteLog("", {"A.TXT"});
  inst.SavePatch({FE::File("a.txt", {'1'}), FE::File("b.txt", {'2'})});
  ASSERT_EQ(inst.Apply(), PatchOutcome::Applied);
  const std::string first = Logged(inst, "");
  EXPECT_EQ(first.find("a.txt"), std::string::npos) << first;  // listed as A.TXT already
  ASSERT_EQ(inst.Apply(), PatchOutcome::Applied);
  EXPECT_EQ(Logged(inst, ""), first);
}

// A log that reads as a whole document is rewritten with the records added;
// one that does not (the rewrite would lose what it says) fails the patch
// before anything is written, naming it.
TEST(PatchProcedure, LogsThatAreRewrittenAndLogsThatStopThePatch) {
  struct Case {
    const char* Name;
    const char* Log;
    const char* Expected;  // null: the patch fails and the log stays byte for byte
  };
  const Case cases[] = {
      {"empty", "", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n"},
      {"no setup, escaped flavour", "<other/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<other/>\r\n"},
      {"reader error", "<setup><a></setup>", nullptr},
      {"mismatched end tag", "<setup></other>", nullptr},
      {"cut short", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<file path=\"old.txt\"/>\r\n", nullptr},
      // Bytes the declared or default encoding has no character for would
      // come back as other characters: the names they spell would be lost.
      {"shift_jis code without a character",
       "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n<setup>\r\n\t<file path=\"\xFB\xFC.txt\"/>\r\n</setup>\r\n",
       nullptr},
      {"Shift_JIS without a declaration", "<setup><file path=\"\x83\x5C.txt\"/></setup>", nullptr},
      {"malformed UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup path=\"\xC3(\"/>\r\n", nullptr},
      {"shift_jis that converts", "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n<setup path=\"\x83\x5C\"/>\r\n",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup path=\"ソ\"/>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    WriteText(inst.LogPath(""), c.Log);
    inst.SavePatch({FE::File("a.txt", {'a'})});
    const PatchRun run = inst.Run();
    EXPECT_EQ(Logged(inst, ""), c.Expected ? c.Expected : c.Log);
    EXPECT_TRUE(inst.Leftovers().empty());
    if (c.Expected) {
      EXPECT_EQ(run.Outcome, PatchOutcome::Applied);
      EXPECT_EQ(ReadText(inst / "a.txt"), "a");
      continue;
    }
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    EXPECT_FALSE(fs::exists(inst / "a.txt"));
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(run.Failure->Step, PatchStep::CheckLog);
    EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::Damaged);
    EXPECT_EQ(Narrow(run.Failure->Path), inst.LogPath(""));
  }
}

// UTF-16 little-endian bytes of UTF-8 text (BMP only).
std::string Utf16Bytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned unit = c;
    std::size_t length = 1;
    if (c >= 0xE0) {
      unit = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
      length = 3;
    } else if (c >= 0xC0) {
      unit = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
      length = 2;
    }
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
    i += length;
  }
  return bytes;
}

// A log in UTF-16, with or without its byte-order mark, with or without a
// declaration, is extended and written back in UTF-16 as it came (the mark
// kept or left out), every record it had still there; 8-bit text whose
// declaration says utf-16 is no UTF-16 log and stops the patch.
TEST(PatchProcedure, UTF16LogIsExtendedInUTF16) {
  const std::string mark = "\xFF\xFE";
  struct Case {
    const char* Name;
    std::string Prefix;       // before the log's text
    std::string Declaration;  // the log's first line
  };
  const Case cases[] = {
      {"with a byte-order mark", mark, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"},
      {"without a byte-order mark", "", "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"},
      {"without a declaration", mark, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    const std::string body = "<setup>\r\n<!-- 記録 -->\r\n<directory path=\"" + inst.Dir() +
                             "\">\r\n<file path=\"データ.dat\"/>\r\n</directory>\r\n</setup>\r\n";
    WriteText(inst.LogPath(""), c.Prefix + Utf16Bytes(c.Declaration + body));
    inst.SavePatch({FE::File("追加.txt", {'a'})});
    ASSERT_EQ(inst.Apply(), PatchOutcome::Applied);
    const std::string expected =
        c.Prefix + Utf16Bytes("<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<setup>\r\n\t<!-- 記録 -->\r\n"
                              "\t<directory path=\"" + inst.Dir() + "\">\r\n\t\t<file path=\"データ.dat\"/>\r\n"
                              "\t\t<file path=\"追加.txt\"/>\r\n\t</directory>\r\n</setup>\r\n");
    EXPECT_EQ(Logged(inst, ""), expected);
    // A second run finds the record it wrote.
    ASSERT_EQ(inst.Apply(), PatchOutcome::Applied);
    EXPECT_EQ(Logged(inst, ""), expected);
  }

  Installation inst;
  const std::string misdeclared = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<setup/>\r\n";
  WriteText(inst.LogPath(""), misdeclared);
  inst.SavePatch({FE::File("a.txt", {'a'})});
  const PatchRun run = inst.Run();
  EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
  EXPECT_EQ(Logged(inst, ""), misdeclared);
  EXPECT_FALSE(fs::exists(inst / "a.txt"));
  ASSERT_TRUE(run.Failure);
  EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::Damaged);
}

// A failure deep in the tree leaves every file and log above it as well.
TEST(PatchProcedure, FailureLeavesEveryLevelAsItWas) {
  Installation inst;
  inst.MakeDirectory("sub");
  inst.WriteLog("");
  inst.WriteLog("sub");
  const auto before = inst.Snapshot();
  inst.SavePatch({FE::File("a.txt", {'a'}),
                  FE::Dir("sub", {FE::File("b.txt", {'b'}), FE::Dir("zmissing", {FE::File("c.txt", {'c'})})})});
  EXPECT_EQ(inst.Apply(), PatchOutcome::ApplyError);
  EXPECT_EQ(inst.Snapshot(), before);
}

TEST(PatchProcedure, UnsafeNamesFailTheLevelBeforeAnythingIsWritten) {
  const char* names[] = {"",     ".",     "..",      "a\\b",     "a/b",  "a:b",  "x\x01y", "x.", "x ",
                         "CON",  "con",   "nul.txt", "Aux.Log",  "PRN",  "com1", "LPT9.x"};
  for (const char* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    Installation inst;
    inst.WriteLog("");
    const std::string log = Logged(inst, "");
    // "0.txt" sorts first: it must not be written either.
    inst.SavePatch({FE::File("0.txt", {'0'}), FE::File(name, {'x'})});
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(Narrow(run.Failure->Path), inst.Dir() + "/" + name);
    EXPECT_EQ(run.Failure->Step, PatchStep::CheckNames);
    EXPECT_FALSE(fs::exists(inst / "0.txt"));
    EXPECT_EQ(Logged(inst, ""), log);
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(inst.ScratchRoot())) count += item.is_regular_file();
    EXPECT_EQ(count, 2u);  // the patch and the log
  }
}

// Directories nested deeper than the procedure follows fail the patch, and
// the failure names the level it stopped at.
TEST(PatchProcedure, NestingDeeperThanTheLimitFailsAndSaysWhere) {
  for (const int levels : {MaxExtractDepth, MaxExtractDepth + 1}) {
    SCOPED_TRACE(levels);
    Installation inst;
    FixtureEntry tree = FE::File("f.txt", {'f'});
    std::string path;
    for (int i = 0; i < levels; ++i) {
      tree = FE::Dir("d", {tree});
      path += "d/";
    }
    inst.MakeDirectory(path);
    inst.SavePatch({tree});
    const bool fits = levels <= MaxExtractDepth;
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, fits ? PatchOutcome::Applied : PatchOutcome::ApplyError);
    EXPECT_EQ(fs::exists(inst / (path + "f.txt")), fits);
    if (fits) {
      EXPECT_FALSE(run.Failure);
    } else {
      ASSERT_TRUE(run.Failure);
      EXPECT_EQ(Narrow(run.Failure->Path), inst / path);
      EXPECT_EQ(run.Failure->Step, PatchStep::EnterDirectory);
      EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::LimitExceeded);
    }
  }
}

// Patch data that do not open, or whose entries fail their checks when
// read through, are refused before anything is written.
TEST(PatchProcedure, DamagedPatchData) {
  struct Case {
    const char* Name;
    Bytes Data;
    PatchStep Step;
  };
  const Bytes whole = Archive({FE::File("a.bin", Pattern(10, 1)), FE::File("big.bin", Pattern(0x30000, 3))});
  const Case cases[] = {
      {"not an archive", Bytes(100, 'x'), PatchStep::OpenArchive},
      {"empty file", {}, PatchStep::OpenArchive},
      {"cut inside the header", Bytes(whole.begin(), whole.begin() + 40), PatchStep::OpenArchive},
      {"cut inside the last entry", Bytes(whole.begin(), whole.end() - 0x18000), PatchStep::VerifyPatchData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    WriteText(inst / "a.bin", "old a");
    WriteText(inst / "big.bin", "old");
    inst.WriteBytes(c.Data);
    const auto before = inst.Snapshot();
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, PatchOutcome::PatchDataNotFound);
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(run.Failure->Step, c.Step);
    EXPECT_EQ(inst.Snapshot(), before);
    EXPECT_STREQ(OutcomeMessage(run.Outcome), "パッチデータが見つかりません。");
  }
  Installation inst;
  const PatchRun run = inst.Run();  // no patch file at all
  EXPECT_EQ(run.Outcome, PatchOutcome::PatchDataNotFound);
  ASSERT_TRUE(run.Failure);
  EXPECT_EQ(run.Failure->Step, PatchStep::OpenPatchFile);
  EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::NotFound);
}

TEST(PatchProcedure, PatchExecutableCarriesTheArchive) {
  const Bytes archive = Archive({FE::File("a.txt", {'a'})});
  struct Case {
    const char* Name;
    PEResource Resource;
    PatchOutcome Expected;
  };
  const Case cases[] = {
      {"named resource", {"RT_RCDATA", "IDR_ARCHIVE", 1041, archive}, PatchOutcome::Applied},
      {"numeric type is another resource", {10u, "IDR_ARCHIVE", 0, archive}, PatchOutcome::PatchDataNotFound},
      {"other name", {"RT_RCDATA", "OTHER", 0, archive}, PatchOutcome::PatchDataNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    const PEResource& r = c.Resource;
    ASSERT_TRUE(PEImageBuilder().AddRawSection(".text", Bytes(64, 0x90)).AddResource(r.Type, r.Name, r.Language, r.Data)
                    .Build()
                    .Save(inst.PatchPath()));
    EXPECT_EQ(inst.Apply(), c.Expected);
    EXPECT_EQ(fs::exists(inst / "a.txt"), c.Expected == PatchOutcome::Applied);
  }
}

// A patch executable carries the archive's digest beside it: a single
// changed byte in an entry stored raw (which has no check of its own) is
// refused before anything is written; a patch without the digest still
// applies.
TEST(PatchProcedure, DigestRefusesAChangedByte) {
  const Bytes data = Pattern(0x200, 5);
  const Bytes archive = Archive({FE::File("a.bin", data)});
  const auto digest = ZededuZU::sha256Compute(archive.data(), archive.size());
  const Bytes sum(digest.begin(), digest.end());
  Bytes changed = archive;
  // The entry's data lie in the archive as they are: change one of them.
  const auto at = std::search(changed.begin(), changed.end(), data.begin(), data.begin() + 16);
  ASSERT_NE(at, changed.end());
  at[0x100] ^= 0x01;
  struct Case {
    const char* Name;
    Bytes Carried;
    std::optional<Bytes> Digest;
    PatchOutcome Expected;
  };
  const Case cases[] = {
      {"intact, with digest", archive, sum, PatchOutcome::Applied},
      {"one byte changed, with digest", changed, sum, PatchOutcome::PatchDataNotFound},
      {"digest of the wrong size", archive, Bytes(sum.begin(), sum.begin() + 31), PatchOutcome::PatchDataNotFound},
      {"intact, no digest", archive, std::nullopt, PatchOutcome::Applied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    WriteText(inst / "a.bin", "old");
    PEImageBuilder builder;
    builder.AddRawSection(".text", Bytes(64, 0x90)).AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, c.Carried);
    if (c.Digest) builder.AddResource("RT_RCDATA", PatchDigestResourceName, 1041, *c.Digest);
    ASSERT_TRUE(builder.Build().Save(inst.PatchPath()));
    const auto before = inst.Snapshot();
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, c.Expected);
    if (c.Expected == PatchOutcome::Applied) {
      EXPECT_EQ(ReadText(inst / "a.bin"), AsText(data));
      continue;
    }
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(run.Failure->Step, PatchStep::VerifyPatchData);
    EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::Damaged);
    EXPECT_EQ(inst.Snapshot(), before);
  }
}

// The registry stand-in lives in a private directory per test.
class RegistryTest : public testing::Test {
protected:
  void SetUp() override {
    Previous = std::getenv("KURA_REGISTRY") ? std::getenv("KURA_REGISTRY") : "";
    setenv("KURA_REGISTRY", (Inst.ScratchRoot() + "/registry").c_str(), 1);
    Inst.SavePatch({FE::File("a.txt", {'a'})});
  }
  void TearDown() override {
    if (Previous.empty()) unsetenv("KURA_REGISTRY");
    else setenv("KURA_REGISTRY", Previous.c_str(), 1);
  }
  void Register(const char* location) {
    ERegistryKey key;
    ASSERT_EQ(key.Create(platform::RegistryRoot::LocalMachine, UninstallKeyName, platform::KeyAllAccess), 0);
    ASSERT_EQ(key.SetString(InstallLocationValue, location), 0);
  }
  std::string DisplayVersion() {
    ERegistryKey key;
    if (key.Open(platform::RegistryRoot::LocalMachine, UninstallKeyName, platform::KeyRead) != 0) return "<no key>";
    return key.QueryString(DisplayVersionValue, "<none>").GetText();
  }
  PatchOutcome Press(PatchProcedure& procedure) { return procedure.Run().Outcome; }

  Installation Inst;
  RecordingObserver Observer;
  std::string Previous;
};

TEST_F(RegistryTest, InstallLocationGetsOneTrailingSeparator) {
  struct Case {
    std::string Stored, Expected;
  };
  for (const Case& c : {Case{"", ""}, Case{"/opt/game", "/opt/game/"}, Case{"/opt/game/", "/opt/game/"},
                        Case{"/", "/"}}) {
    Register(c.Stored.c_str());
    PatchProcedure procedure;
    EXPECT_EQ(Narrow(procedure.GetInstallLocation()), c.Expected) << c.Stored;
  }
}

// One procedure, run again once the product is installed: the dialog's
// start button pressed a second time.
TEST_F(RegistryTest, NotInstalledUntilTheEntryNamesADirectory) {
  PatchProcedure procedure(&Observer);
  procedure.SetPatchDataFile(Wide(Inst.PatchPath()));
  EXPECT_EQ(Press(procedure), PatchOutcome::NotInstalled);  // no key at all
  Register("");
  const PatchRun run = procedure.Run();  // empty location
  EXPECT_EQ(run.Outcome, PatchOutcome::NotInstalled);
  EXPECT_FALSE(run.Failure);
  EXPECT_STREQ(OutcomeMessage(run.Outcome), "ミルトゥーナはインストールされていません。");
  EXPECT_EQ(DisplayVersion(), "<none>");

  Register(Inst.Dir().c_str());
  EXPECT_EQ(Press(procedure), PatchOutcome::Applied);
  EXPECT_EQ(Observer.Installations, (std::vector<std::string>{"", "", Inst.Dir() + "/"}));
  EXPECT_EQ(ReadText(Inst / "a.txt"), "a");
  EXPECT_EQ(DisplayVersion(), "1.01");
}

TEST_F(RegistryTest, FailureLeavesDisplayVersion) {
  Register(Inst.Dir().c_str());
  Inst.SavePatch({FE::Dir("missing", {FE::File("x", {'x'})})});
  PatchProcedure procedure;
  procedure.SetPatchDataFile(Wide(Inst.PatchPath()));
  EXPECT_EQ(Press(procedure), PatchOutcome::ApplyError);
  EXPECT_EQ(DisplayVersion(), "<none>");
}

// "DisplayVersion" is written last: a failure at any file operation of the
// run (the registry stand-in's own writes included) leaves the old version
// and every file as they were; a run the failure did not stop stamps the
// new one.
TEST_F(RegistryTest, AFailureAnywhereLeavesTheOldVersion) {
  bool completed = false;
  for (std::uint64_t nth = 1; nth < 200 && !completed; ++nth) {
    SCOPED_TRACE("operation " + std::to_string(nth));
    Installation inst;
    inst.SavePatch({FE::File("a.txt", {'a'}), FE::File("n.txt", {'n'})});
    Register(inst.Dir().c_str());
    {
      ERegistryKey key;
      ASSERT_EQ(key.Open(platform::RegistryRoot::LocalMachine, UninstallKeyName, platform::KeyAllAccess), 0);
      ASSERT_EQ(key.SetString(DisplayVersionValue, "1.00"), 0);
    }
    inst.WriteLog("");
    WriteText(inst / "a.txt", "old");
    const auto before = inst.Snapshot();
    PatchProcedure procedure;
    procedure.SetPatchDataFile(Wide(inst.PatchPath()));
    platform::FailFileOperation(nth, platform::FileError::NoSpace);
    const PatchRun run = procedure.Run();
    const bool injected = platform::FileFailureInjected();
    platform::FailFileOperation(0, platform::FileError::None);
    if (run.Outcome == PatchOutcome::Applied) {
      // Past the commit only a backup's removal can have failed.
      completed = !injected;
      EXPECT_EQ(DisplayVersion(), "1.01");
      EXPECT_EQ(ReadText(inst / "a.txt"), "a");
      continue;
    }
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    EXPECT_EQ(DisplayVersion(), "1.00");
    EXPECT_EQ(inst.Snapshot(), before);
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace kura::test
