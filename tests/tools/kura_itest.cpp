// The kura binary on real temporary directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/pe_builder.h"
#include "support/tool_run.h"
#include "support/tool_test.h"

namespace fs = std::filesystem;
using kura::test::Bytes;
using kura::test::FixtureEntry;
using kura::test::KuraCommand;
using kura::test::Quote;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::Tree;
using kura::test::WriteFile;

namespace {

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

class KuraTool : public kura::test::ToolTest {
protected:
  KuraTool() : ToolTest("kura-itest-") {}

  // Runs kura with `arguments` (quoted as needed) in Dir under a limit on
  // file sizes, set by `limit` (shell commands), with the limit's signal
  // ignored by the shell or, with `signalLeftAlone`, at its default (which
  // kills). Either way kura must not die of it: a write past the limit fails
  // as on a full disk and `message` (unless empty) is on standard error.
  void RunUnderFileSizeLimit(const std::string& limit, const std::string& arguments, bool signalLeftAlone,
                             const std::string& message) {
    const std::string command = "cd " + Quote(Dir.string()) + " && " + (signalLeftAlone ? "" : "trap '' XFSZ; ") +
                                limit + "; exec " + KuraCommand(KURA_BINARY_DIR) + " " + arguments + " 2>" +
                                Quote(P("err.txt"));
    const int raw = std::system(("sh -c " + Quote(command)).c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    if (message.empty()) return;
    const std::string err = Slurp(Dir / "err.txt");
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
};

void MakeSourceTree(const fs::path& src) {
  WriteFile(src / "readme.txt", "hello\n");
  WriteFile(src / "empty.dat", "");
  Bytes big = kura::test::Pattern(200000, 7);
  WriteBytes(src / "Sub" / "big.bin", big);
  WriteFile(src / "Sub" / "深い" / "ファイル.txt", "日本語の内容");
  WriteFile(src / "Sub" / "深い" / "0byte", "");
  fs::create_directories(src / "empty dir");
}

TEST_F(KuraTool, CreateListTestExtractRoundTrip) {
  MakeSourceTree(Dir / "src");
  ToolRun create = Kura({"create", P("a.kar"), P("src")});
  ASSERT_EQ(create.Status, 0) << create.Err;
  EXPECT_EQ(create.Err, "");

  ToolRun list = Kura({"list", P("a.kar")});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out,
            "empty dir/\n"
            "empty.dat\n"
            "readme.txt\n"
            "Sub/\n"
            "Sub/big.bin\n"
            "Sub/深い/\n"
            "Sub/深い/0byte\n"
            "Sub/深い/ファイル.txt\n");

  ToolRun longList = Kura({"list", "--long", P("a.kar")});
  ASSERT_EQ(longList.Status, 0);
  EXPECT_NE(longList.Out.find("      200000  raw"), std::string::npos) << longList.Out;

  ToolRun test = Kura({"test", P("a.kar")});
  EXPECT_EQ(test.Status, 0) << test.Err;
  EXPECT_EQ(test.Out, "ok: 5 files, " + std::to_string(200000 + 6 + 18) + " bytes\n");
  EXPECT_EQ(Kura({"-q", "test", P("a.kar")}).Out, "");

  ToolRun extract = Kura({"extract", P("a.kar"), "-C", P("out")});
  ASSERT_EQ(extract.Status, 0) << extract.Err;
  EXPECT_EQ(Tree(Dir / "out"), Tree(Dir / "src"));
}

TEST_F(KuraTool, ExtractReplacesExistingFilesAndKeepsOthers) {
  WriteBytes(Dir / "a.kar", kura::test::Archive({FixtureEntry::File("f.txt", {'n', 'e', 'w'})}));
  WriteFile(Dir / "out" / "f.txt", "old content, longer");
  WriteFile(Dir / "out" / "other", "untouched");
  ASSERT_EQ(Kura({"extract", P("a.kar"), "-C" + P("out")}).Status, 0);
  EXPECT_EQ(Slurp(Dir / "out" / "f.txt"), "new");
  EXPECT_EQ(Slurp(Dir / "out" / "other"), "untouched");
  EXPECT_EQ(Tree(Dir / "out").size(), 2u);  // no temporary file left
}

TEST_F(KuraTool, ExtractFailsClearlyWhenADirectoryHasTheFilesName) {
  WriteBytes(Dir / "a.kar", kura::test::Archive({FixtureEntry::File("f.txt", {'n', 'e', 'w'})}));
  WriteFile(Dir / "out" / "f.txt" / "inside", "kept");
  ToolRun run = Kura({"extract", P("a.kar"), "-C", P("out")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("kura: cannot replace 'f.txt': Is a directory"), std::string::npos) << run.Err;
  EXPECT_EQ(Tree(Dir / "out"), (std::map<std::string, std::string>{{"f.txt/", ""}, {"f.txt/inside", "kept"}}));
}

TEST_F(KuraTool, ExtractRefusesUnsafeNamesBeforeWritingAnything) {
  struct Case {
    std::string Name;
    bool Directory;
    bool Nested;
  };
  const Case cases[] = {{"..", false, false}, {"..", true, false},  {".", false, true},     {"a/b", false, false},
                        {"..\\x", false, false}, {"c:x", false, false}, {"CON", false, false}, {"nul.txt", false, true},
                        {"x.", false, false},  {"x ", true, false},   {"bell\a", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    FixtureEntry bad = c.Directory ? FixtureEntry::Dir(c.Name, {FixtureEntry::File("f", {'x'})})
                                   : FixtureEntry::File(c.Name, {'x'});
    std::vector<FixtureEntry> root = {FixtureEntry::File("aaa-safe", {'s'})};
    if (c.Nested) {
      root.push_back(FixtureEntry::Dir("sub", {bad}));
    } else {
      root.push_back(bad);
    }
    WriteBytes(Dir / "bad.kar", kura::test::Archive(root));
    fs::remove_all(Dir / "out");
    ToolRun run = Kura({"extract", P("bad.kar"), "-C", P("out")});
    EXPECT_EQ(run.Status, 1) << c.Name;
    EXPECT_NE(run.Err.find("kura: refusing unsafe entry name"), std::string::npos) << run.Err;
    EXPECT_TRUE(!fs::exists(Dir / "out") || fs::is_empty(Dir / "out")) << c.Name;
    EXPECT_FALSE(fs::exists(Dir / "x")) << c.Name;
  }
}

// A directory of the target that is a symbolic link would let the archive
// write wherever the link points.
TEST_F(KuraTool, ExtractDoesNotWriteThroughSymbolicLinks) {
  WriteBytes(Dir / "a.kar", kura::test::Archive({FixtureEntry::Dir("sub", {FixtureEntry::File("f.txt", {'x'})})}));
  fs::create_directories(Dir / "out");
  fs::create_directories(Dir / "elsewhere");
  fs::create_directory_symlink("../elsewhere", Dir / "out" / "sub");
  ToolRun run = Kura({"extract", P("a.kar"), "-C", P("out")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("kura: cannot create directory 'sub': a symbolic link is in its place"), std::string::npos)
      << run.Err;
  EXPECT_TRUE(fs::is_empty(Dir / "elsewhere"));
}

// Names the system refuses (longer than a directory entry may be) are
// failures with a message, whether they come from -C or from the archive.
TEST_F(KuraTool, ExtractReportsNamesTooLongForTheSystem) {
  const std::string tooLong(300, 'y');
  WriteBytes(Dir / "ok.kar", kura::test::Archive({FixtureEntry::File("f.txt", {'x'})}));
  WriteBytes(Dir / "long.kar", kura::test::Archive({FixtureEntry::Dir(tooLong, {FixtureEntry::File("f", {'x'})})}));
  struct Case {
    std::string Archive;
    std::string Target;
    std::string ErrPart;
  };
  const Case cases[] = {
      {"ok.kar", P(tooLong + "/" + tooLong), "kura: cannot create directory '" + P(tooLong + "/" + tooLong) + "'"},
      {"long.kar", P("out"), "kura: cannot create directory '" + tooLong + "'"},
  };
  for (const Case& c : cases) {
    ToolRun run = Kura({"extract", P(c.Archive), "-C", c.Target});
    EXPECT_EQ(run.Status, 1) << c.Archive;
    EXPECT_EQ(run.Err.rfind(c.ErrPart, 0), 0u) << run.Err;
  }
}

// A crafted name must not add lines to the listing, send control
// sequences to the terminal or turn the text around it: C0 and C1
// controls and the bidirectional formatting characters show escaped,
// byte by byte; other text stays as it is.
TEST_F(KuraTool, ListShowsControlCharactersEscaped) {
  WriteBytes(Dir / "c.kar", kura::test::Archive({FixtureEntry::Dir("d\x1B[2J", {FixtureEntry::File("a\nb", {'x'})})}));
  ToolRun list = Kura({"list", P("c.kar")});
  EXPECT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out, "d\\x1B[2J/\nd\\x1B[2J/a\\x0Ab\n");

  const struct {
    const char* Name;
    const char* Shown;
  } cases[] = {
      {"c\xC2\x9B" "2J", "c\\xC2\\x9B" "2J"},                 // U+009B, the C1 control sequence introducer
      {"x\xC2\x80y\xC2\x9Fz", "x\\xC2\\x80y\\xC2\\x9Fz"},  // the ends of the C1 range
      {"evil\xE2\x80\xAEtxt.exe", "evil\\xE2\\x80\\xAEtxt.exe"},  // U+202E right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
      {"i\xE2\x81\xA6j\xE2\x81\xA9k", "i\\xE2\\x81\\xA6j\\xE2\\x81\\xA9k"},  // isolates U+2066, U+2069
      {"m\xE2\x80\x8Fn\xD8\x9C", "m\\xE2\\x80\\x8Fn\\xD8\\x9C"},  // right-to-left mark, Arabic letter mark
      {"\xC2\xA0\xC3\xA9\xE2\x80\x94\xE3\x81\x82", "\xC2\xA0\xC3\xA9\xE2\x80\x94\xE3\x81\x82"},  // text stays
  };
  for (const auto& c : cases) {
    WriteBytes(Dir / "n.kar", kura::test::Archive({FixtureEntry::File(c.Name, {'x'})}));
    list = Kura({"list", P("n.kar")});
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(list.Out, std::string(c.Shown) + "\n");
  }
}

// A failing entry never shows: an earlier file of its name stays as it
// was, and no other file (no temporary) is left in the directory.
TEST_F(KuraTool, FailedEntryLeavesNoHalfWrittenFile) {
  // The entry claims more bytes than its record holds.
  FixtureEntry damaged = FixtureEntry::File("f.txt", Bytes(1000, 'n'));
  damaged.HasLength = true;
  damaged.Length = 5000;
  WriteBytes(Dir / "d.kar", kura::test::Archive({damaged}));
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "with a previous file" : "without a previous file");
    fs::remove_all(Dir / "out");
    fs::create_directories(Dir / "out");
    if (previous) WriteFile(Dir / "out" / "f.txt", "previous");
    ToolRun run = Kura({"extract", P("d.kar"), "-C", P("out")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("kura: entry 'f.txt' is damaged: 1000 of 5000 bytes"), std::string::npos) << run.Err;
    const auto left = Tree(Dir / "out");
    EXPECT_EQ(left.size(), previous ? 1u : 0u);
    if (previous) {
      EXPECT_EQ(Slurp(Dir / "out" / "f.txt"), "previous");
    }
  }

  ToolRun test = Kura({"test", P("d.kar")});
  EXPECT_EQ(test.Status, 1);
  EXPECT_NE(test.Err.find("'f.txt': short entry"), std::string::npos) << test.Err;
}

// Files may grow to 64 KiB: writing past that fails as on a full disk, also
// with the signal left alone (which would kill the process mid-entry).
TEST_F(KuraTool, ExtractOnAFullDiskOrKilledMidEntryLeavesNoPartialFile) {
  WriteBytes(Dir / "big.kar", kura::test::Archive({FixtureEntry::File("big.bin", kura::test::Pattern(200000, 4))}));
  struct Case {
    bool previous;
    bool killed;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.previous ? "previous file, " : "no previous file, ") + (c.killed ? "signal left alone" : "signal ignored"));
    fs::remove_all(Dir / "out");
    fs::create_directories(Dir / "out");
    if (c.previous) WriteFile(Dir / "out" / "big.bin", "previous");
    RunUnderFileSizeLimit("ulimit -f 128", "extract big.kar -C out", c.killed,
                          "kura: cannot write 'big.bin': disk full or not writable");
    EXPECT_EQ(Tree(Dir / "out").size(), c.previous ? 1u : 0u);
    if (c.previous) {
      EXPECT_EQ(Slurp(Dir / "out" / "big.bin"), "previous");
    }
  }
}

// The files create and convert write take their names only when complete:
// on a full disk, or at a limit whose signal would kill, an earlier file
// stays as it was and nothing else is left beside it.
TEST_F(KuraTool, CreateAndConvertOnAFullDiskOrKilledLeaveNoPartialFile) {
  fs::create_directories(Dir / "src");
  WriteBytes(Dir / "src" / "big.bin", kura::test::Pattern(200000, 7));
  WriteFile(Dir / "text.txt", std::string(200000, 'k'));
  struct Case {
    const char* arguments;  // run in Dir
    const char* output;     // in Dir/out
    const char* fullDiskMessage;
  } commands[] = {
      {"create out/a.kar src", "a.kar", "kura: 'out/a.kar': cannot write entry 'big.bin': disk full or not writable"},
      {"convert --from utf-8 --to utf-16 text.txt out/a.txt", "a.txt", "kura: cannot write 'out/a.txt': "},
  };
  for (const Case& c : commands) {
    for (const bool previous : {true, false}) {
      for (const bool killed : {true, false}) {
        SCOPED_TRACE(std::string(c.arguments) + (previous ? ", previous file, " : ", no previous file, ") +
                     (killed ? "signal left alone" : "signal ignored"));
        fs::remove_all(Dir / "out");
        fs::create_directories(Dir / "out");
        if (previous) WriteFile(Dir / "out" / c.output, "previous");
        // These commands stop at a write cut short by the limit, which they
        // see as a full disk; only one that starts at the limit would raise
        // the signal.
        // At a limit of 0 not even the message can be written to err.txt.
        RunUnderFileSizeLimit(killed ? "ulimit -f 0" : "ulimit -f 128", c.arguments, killed,
                              killed ? "" : c.fullDiskMessage);
        EXPECT_EQ(Tree(Dir / "out").size(), previous ? 1u : 0u);
        if (previous) {
          EXPECT_EQ(Slurp(Dir / "out" / c.output), "previous");
        }
      }
    }
  }
}

// Extracted files get the mode of any new file: 0666 less the umask.
TEST_F(KuraTool, ExtractedFilesHaveTheModeOfNewFiles) {
  WriteBytes(Dir / "a.kar", kura::test::Archive({FixtureEntry::File("f.txt", {'x'}),
                                                  FixtureEntry::Dir("d", {FixtureEntry::File("g", {'y'})})}));
  const mode_t mask = umask(0);
  umask(mask);
  for (const mode_t trial : {mask, mode_t(077)}) {
    SCOPED_TRACE(trial);
    fs::remove_all(Dir / "out");
    umask(trial);
    ToolRun run = Kura({"extract", P("a.kar"), "-C", P("out")});
    umask(mask);
    ASSERT_EQ(run.Status, 0) << run.Err;
    for (const char* name : {"f.txt", "d/g"}) {
      struct stat info;
      ASSERT_EQ(stat(P("out/" + std::string(name)).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 0777, 0666u & ~trial) << name;
    }
  }
}

TEST_F(KuraTool, UnreadableEntriesFailTheCommands) {
  FixtureEntry encoded = FixtureEntry::File("enc", {1, 2, 3});
  encoded.EncodeType = 0x00000010;
  FixtureEntry broken = FixtureEntry::Dir("broken", {FixtureEntry::File("f", {'x'})});
  broken.OmitDirEntry = true;
  WriteBytes(Dir / "e.kar", kura::test::Archive({encoded}));
  WriteBytes(Dir / "b.kar", kura::test::Archive({broken}));
  ToolRun test = Kura({"test", P("e.kar")});
  EXPECT_EQ(test.Status, 1);
  EXPECT_NE(test.Err.find("'enc': cannot open the entry (encode type 0x00000010)"), std::string::npos) << test.Err;
  EXPECT_EQ(Kura({"extract", P("e.kar"), "-C", P("out")}).Status, 1);
  ToolRun list = Kura({"list", P("b.kar")});
  EXPECT_EQ(list.Status, 1);
  EXPECT_EQ(list.Out, "broken/\n");
  EXPECT_NE(list.Err.find("cannot read directory 'broken/'"), std::string::npos) << list.Err;
}

TEST_F(KuraTool, EqualNamesShowOnceAndExtractTheEntryShown) {
  // Names equal under case folding (the writer refuses them): listed once,
  // as the entry stored last in name order, and that entry's own bytes
  // are what is tested and extracted.
  WriteBytes(Dir / "eq.kar",
             kura::test::Archive({FixtureEntry::File("b", {'1'}), FixtureEntry::File("B", {'2', '2'})}));
  ToolRun list = Kura({"list", P("eq.kar"), "--long"});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out.find('\n'), list.Out.size() - 1) << list.Out;
  EXPECT_NE(list.Out.find("  2  raw"), std::string::npos) << list.Out;
  EXPECT_EQ(list.Out.substr(list.Out.size() - 3), " B\n");
  EXPECT_EQ(Kura({"test", P("eq.kar")}).Status, 0);
  ASSERT_EQ(Kura({"extract", P("eq.kar"), "-C", P("out")}).Status, 0);
  EXPECT_EQ(Slurp(Dir / "out" / "B"), "22");
  EXPECT_FALSE(fs::exists(Dir / "out" / "b"));
}

TEST_F(KuraTool, ReadsTheArchiveOfAPatchExecutable) {
  Bytes archive = kura::test::Archive({FixtureEntry::Dir("d", {FixtureEntry::File("in.txt", {'p', 'e'})})});
  kura::test::PEImageBuilder builder;
  builder.AddRawSection(".text", Bytes(64, 0xCC));
  builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, archive);
  ASSERT_TRUE(builder.Build().Save(P("patch.exe")));
  ToolRun list = Kura({"list", P("patch.exe")});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(list.Out, "d/\nd/in.txt\n");
  EXPECT_EQ(Kura({"test", P("patch.exe")}).Status, 0);
  ASSERT_EQ(Kura({"extract", P("patch.exe"), "-C", P("out")}).Status, 0);
  EXPECT_EQ(Slurp(Dir / "out" / "d" / "in.txt"), "pe");

  kura::test::PEImageBuilder other;
  other.AddResource(10u, "IDR_ARCHIVE", 0, archive);  // the numeric type, not the name
  ASSERT_TRUE(other.Build().Save(P("other.exe")));
  ToolRun refused = Kura({"list", P("other.exe")});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("carries no patch data"), std::string::npos) << refused.Err;
}

TEST_F(KuraTool, CreateRefusesNamesThatWouldBeLost) {
  WriteFile(Dir / "dup" / "sub" / "README", "1");
  WriteFile(Dir / "dup" / "sub" / "readme", "2");
  ToolRun dup = Kura({"create", P("dup.kar"), P("dup")});
  EXPECT_EQ(dup.Status, 1);
  EXPECT_NE(dup.Err.find("sub/README"), std::string::npos) << dup.Err;
  EXPECT_NE(dup.Err.find("sub/readme"), std::string::npos) << dup.Err;
  EXPECT_FALSE(fs::exists(Dir / "dup.kar"));

  WriteFile(Dir / "bad" / "ok.txt", "1");
  WriteFile(Dir / "bad" / "na\xFFme", "2");  // not UTF-8: no text of the code page
  ToolRun bad = Kura({"create", P("bad.kar"), P("bad")});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_NE(bad.Err.find("'na\xFFme': its name cannot be represented"), std::string::npos) << bad.Err;
  EXPECT_FALSE(fs::exists(Dir / "bad.kar"));
  EXPECT_EQ(Tree(Dir).count("bad.kar"), 0u);
}

// Every encode type through create, list, test and extract; the
// enciphered ones with a password, which no output ever shows.
TEST_F(KuraTool, EncodedArchivesRoundTripAndWrongPasswordsFail) {
  WriteFile(Dir / "src" / "readme.txt", "hello, encoded world\n");
  WriteFile(Dir / "src" / "empty.dat", "");
  WriteBytes(Dir / "src" / "Sub" / "data.bin", kura::test::Pattern(70000, 3));
  WriteFile(Dir / "src" / "Sub" / "ファイル.txt", "日本語の内容です");
  const std::string secret = "Zq8-secret-word";
  // The library's trace output goes to stderr too: it must not show it either.
  ASSERT_EQ(setenv("KURA_DEBUG", "1", 1), 0);
  struct Unset {
    ~Unset() { unsetenv("KURA_DEBUG"); }
  } unset;
  std::vector<ToolRun> runs;
  auto kura = [&](const std::vector<std::string>& args) {
    runs.push_back(Kura(args));
    return runs.back();
  };
  const char* types[] = {"raw", "vuzer_code", "bshf_crypt", "vuzer_crypt", "crypt32", "vuzer_crypt32"};
  for (const std::string type : types) {
    SCOPED_TRACE(type);
    const bool enciphered = type != "raw" && type != "vuzer_code";
    const std::vector<std::string> password = enciphered ? std::vector<std::string>{"--password", secret}
                                                         : std::vector<std::string>{};
    const std::string archive = P(type + ".kar");
    std::vector<std::string> create = {"create", archive, P("src"), "--encode", type};
    create.insert(create.end(), password.begin(), password.end());
    ToolRun made = kura(create);
    ASSERT_EQ(made.Status, 0) << made.Err;

    ToolRun list = kura({"list", "--long", archive});
    EXPECT_NE(list.Out.find("       70000  " + type + " "), std::string::npos) << list.Out;
    std::vector<std::string> test = {"test", archive};
    test.insert(test.end(), password.begin(), password.end());
    ToolRun tested = kura(test);
    EXPECT_EQ(tested.Status, 0) << tested.Err;
    EXPECT_EQ(tested.Out, "ok: 4 files, 70045 bytes\n");
    std::vector<std::string> extract = {"extract", archive, "-C", P("out-" + type)};
    extract.insert(extract.end(), password.begin(), password.end());
    ToolRun extracted = kura(extract);
    ASSERT_EQ(extracted.Status, 0) << extracted.Err;
    EXPECT_EQ(Tree(Dir / ("out-" + type)), Tree(Dir / "src"));
    if (!enciphered) continue;

    ToolRun failed = kura({"test", archive, "--password", secret + "x"});
    EXPECT_EQ(failed.Status, 1);
    EXPECT_NE(failed.Err.find("(wrong password, or the entry is damaged)"), std::string::npos) << failed.Err;
    // The empty file has nothing a password could change.
    EXPECT_NE(failed.Err.find("kura: 3 of 4 entries failed"), std::string::npos) << failed.Err;
    fs::remove_all(Dir / "bad");
    ToolRun badExtract = kura({"extract", archive, "-C", P("bad"), "--password", "nope"});
    EXPECT_EQ(badExtract.Status, 1);
    EXPECT_NE(badExtract.Err.find("(wrong password, or the entry is damaged)"), std::string::npos) << badExtract.Err;
    EXPECT_FALSE(fs::exists(Dir / "bad" / "readme.txt"));
    for (const auto& e : fs::recursive_directory_iterator(Dir / "bad")) {
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // nothing half written
    }
  }
  kura({"list", P("crypt32.kar"), "--password=" + secret});
  EXPECT_EQ(runs.back().Status, 2);
  for (const ToolRun& run : runs) {
    EXPECT_EQ(run.Out.find(secret), std::string::npos) << run.Out;
    EXPECT_EQ(run.Err.find(secret), std::string::npos) << run.Err;
  }
}

// test, extract and apply judge a stored entry alike: one whose record
// holds more bytes than the entry's length is damaged for all three, and
// its first bytes are installed nowhere.
TEST_F(KuraTool, StoredEntriesAreDamagedAlikeForTestExtractAndApply) {
  FixtureEntry longer = FixtureEntry::File("f.txt", {'a', 'b', 'c', 'd', 'e', 'f'});
  longer.HasLength = true;
  longer.Length = 3;
  WriteBytes(Dir / "d.kar", kura::test::Archive({longer}));
  const ToolRun tested = Kura({"test", P("d.kar")});
  EXPECT_EQ(tested.Status, 1);
  EXPECT_NE(tested.Err.find("'f.txt'"), std::string::npos) << tested.Err;
  const ToolRun extracted = Kura({"extract", P("d.kar"), "-C", P("out")});
  EXPECT_EQ(extracted.Status, 1);
  EXPECT_NE(extracted.Err.find("'f.txt'"), std::string::npos) << extracted.Err;
  EXPECT_FALSE(fs::exists(Dir / "out" / "f.txt"));
  fs::create_directories(Dir / "inst");
  const ToolRun applied = Kura({"apply", P("d.kar"), "--install-dir", P("inst")});
  EXPECT_NE(applied.Status, 0);
  EXPECT_FALSE(fs::exists(Dir / "inst" / "f.txt"));
}

// Directories whose entries point at one record, level below level, make
// a walk expand exponentially from a small file; entries sharing a data
// record expand its bytes once per entry. Such archives are damaged for
// every command that walks them, and extract writes nothing.
std::vector<FixtureEntry> SharedLevels(int depth) {
  if (depth == 0) return {FixtureEntry::File("f", {'x'})};
  FixtureEntry twin = FixtureEntry::Dir("b", {});
  twin.RecordOf = 0;
  return {FixtureEntry::Dir("a", SharedLevels(depth - 1)), twin};
}

TEST_F(KuraTool, SharedRecordsAreDamageNotExpansion) {
  WriteBytes(Dir / "dirs.kar", kura::test::Archive(SharedLevels(10)));
  for (const char* command : {"list", "test"}) {
    const ToolRun run = Kura({command, P("dirs.kar")});
    EXPECT_EQ(run.Status, 1) << command;
    EXPECT_NE(run.Err.find("cannot read directory 'a/'"), std::string::npos) << command << ": " << run.Err;
    EXPECT_LT(run.Out.size(), 100u) << command;
  }
  ToolRun extract = Kura({"extract", P("dirs.kar"), "-C", P("out")});
  EXPECT_EQ(extract.Status, 1);
  EXPECT_FALSE(fs::exists(Dir / "out" / "a"));

  FixtureEntry twin = FixtureEntry::File("b", {});
  twin.RecordOf = 0;
  twin.HasLength = true;
  twin.Length = 4096;
  WriteBytes(Dir / "data.kar", kura::test::Archive({FixtureEntry::File("a", kura::test::Pattern(4096, 5)), twin}));
  const ToolRun test = Kura({"test", P("data.kar")});
  EXPECT_EQ(test.Status, 1);
  EXPECT_NE(test.Err.find("kura: 2 of 2 entries failed"), std::string::npos) << test.Err;
  extract = Kura({"extract", P("data.kar"), "-C", P("out")});
  EXPECT_EQ(extract.Status, 1);
  EXPECT_FALSE(fs::exists(Dir / "out" / "a"));
  EXPECT_FALSE(fs::exists(Dir / "out" / "b"));
  fs::create_directories(Dir / "inst");
  EXPECT_NE(Kura({"apply", P("data.kar"), "--install-dir", P("inst")}).Status, 0);
  EXPECT_TRUE(fs::is_empty(Dir / "inst"));
}

// An archive cut short by a few bytes is damaged whichever encode type its
// last entry has: test, extract and apply fail, and nothing is extracted.
TEST_F(KuraTool, TruncatedArchivesFailTheReadingCommands) {
  WriteFile(Dir / "src" / "a.txt", "first entry, whole\n");
  WriteBytes(Dir / "src" / "z.bin", kura::test::Pattern(3000, 9));
  fs::create_directories(Dir / "inst");
  for (const std::string type : {"raw", "vuzer_code", "bshf_crypt", "vuzer_crypt", "crypt32", "vuzer_crypt32"}) {
    const bool enciphered = type != "raw" && type != "vuzer_code";
    std::vector<std::string> password;
    if (enciphered) password = {"--password", "pw"};
    std::vector<std::string> create = {"create", P("whole.kar"), P("src"), "--encode", type};
    create.insert(create.end(), password.begin(), password.end());
    ASSERT_EQ(Kura(create).Status, 0) << type;
    const std::string whole = Slurp(Dir / "whole.kar");
    for (std::size_t cut : {1, 2, 3}) {
      SCOPED_TRACE(type + " cut by " + std::to_string(cut));
      WriteFile(Dir / "cut.kar", whole.substr(0, whole.size() - cut));
      std::vector<std::string> test = {"test", P("cut.kar")};
      test.insert(test.end(), password.begin(), password.end());
      const ToolRun tested = Kura(test);
      EXPECT_EQ(tested.Status, 1) << tested.Out;
      EXPECT_NE(tested.Err.find("'z.bin'"), std::string::npos) << tested.Err;
      fs::remove_all(Dir / "out");
      std::vector<std::string> extract = {"extract", P("cut.kar"), "-C", P("out")};
      extract.insert(extract.end(), password.begin(), password.end());
      EXPECT_EQ(Kura(extract).Status, 1);
      EXPECT_FALSE(fs::exists(Dir / "out" / "z.bin"));
      if (enciphered) continue;  // apply reads entries without a password
      EXPECT_NE(Kura({"apply", P("cut.kar"), "--install-dir", P("inst")}).Status, 0);
      EXPECT_FALSE(fs::exists(Dir / "inst" / "z.bin"));
    }
  }
}

TEST_F(KuraTool, ExitCodesAndMessages) {
  WriteFile(Dir / "not-archive", "just text, longer than sixty-four bytes so that only the header check fails....");
  WriteFile(Dir / "src" / "f.txt", "x");
  fs::create_directories(Dir / "a-dir");
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string ErrPart;
  };
  const std::vector<Case> cases = {
      {{}, 2, "Usage: kura COMMAND"},
      {{"frobnicate"}, 2, "kura: unknown command 'frobnicate'"},
      {{"list"}, 2, "kura: expected one ARCHIVE"},
      {{"list", "a", "--bogus"}, 2, "kura: unknown option '--bogus'"},
      {{"extract", "a"}, 2, "kura: missing -C DIR"},
      {{"extract", "a", "-C"}, 2, "kura: option '-C' needs a value"},
      {{"create", "x", "y", "--encode", "zip"}, 2, "kura: unknown encode type 'zip'"},
      {{"create", "x", "y", "--encode", "vuzer_code", "--password", "p"}, 2, "--password needs an enciphered"},
      {{"list", P("missing.kar")}, 1, "kura: cannot open '" + P("missing.kar") + "': No such file or directory"},
      {{"test", P("a-dir")}, 1, "kura: cannot open '" + P("a-dir") + "': Is a directory"},
      {{"create", P("a-dir"), P("src")}, 1, "kura: cannot create '" + P("a-dir") + "': Is a directory"},
      {{"list", P("not-archive")}, 1, "is not an archive"},
      {{"create", P("x.kar"), P("no-such-dir")}, 1, "is not a directory"},
  };
  for (const Case& c : cases) {
    ToolRun run = Kura(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.ErrPart;
    EXPECT_NE(run.Err.find(c.ErrPart), std::string::npos) << run.Err;
  }
  ToolRun help = Kura({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("extract"), std::string::npos);
  ToolRun commandHelp = Kura({"extract", "--help"});
  EXPECT_EQ(commandHelp.Status, 0);
  EXPECT_NE(commandHelp.Out.find("Usage: kura extract ARCHIVE|PATCH.EXE -C DIR"), std::string::npos);
  for (const char* command : {"create", "list", "test", "extract", "apply", "build-patch", "convert"}) {
    ToolRun shortHelp = Kura({command, "-h"});
    EXPECT_EQ(shortHelp.Status, 0) << command << ": " << shortHelp.Err;
    EXPECT_EQ(shortHelp.Out.rfind(std::string("Usage: kura ") + command + " ", 0), 0u) << shortHelp.Out;
  }
  ToolRun version = Kura({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "kura 0.1.0\n");
}

// Output that cannot be written is a failure, as with the GNU tools:
// a listing into a full disk must not look complete.
TEST_F(KuraTool, UnwritableStandardOutputFails) {
  WriteBytes(Dir / "a.kar", kura::test::Archive({FixtureEntry::File("a", {'d', 'a'})}));
  kura::test::WriteFile(Dir / "in.txt", "text\n");
  const std::vector<std::vector<std::string>> commands = {
      {"list", P("a.kar")},  {"list", "--long", P("a.kar")}, {"test", P("a.kar")},
      {"--help"},            {"--version"},                  {"extract", "--help"},
      {"convert", "--from", "utf-8", "--to", "utf-16", P("in.txt")},
  };
  for (const std::vector<std::string>& args : commands) {
    std::string command = kura::test::KuraCommand(KURA_BINARY_DIR);
    for (const std::string& a : args) command += " " + kura::test::Quote(a);
    command += " >/dev/full 2>" + kura::test::Quote(P("err.txt"));
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << command;
    EXPECT_NE(kura::test::Slurp(Dir / "err.txt").find("kura: "), std::string::npos) << command;
  }
  // Output that is written still succeeds.
  EXPECT_EQ(Kura({"list", P("a.kar")}).Status, 0);
}

}  // namespace
