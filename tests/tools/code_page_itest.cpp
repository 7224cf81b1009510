// kura where names and passwords meet a code page: names judged after
// decoding and never renamed or merged silently, in the default UTF-8
// locale and in a code page 932 one; names refused when archives and
// patches are made; passwords keyed in code page 932 under every locale.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/memory_file.h"
#include "files/raw_file.h"
#include "support/archive_builder.h"
#include "support/code_page_scope.h"
#include "support/pe_builder.h"
#include "support/tool_run.h"
#include "support/tool_test.h"
#include "support/version_block_builder.h"

namespace fs = std::filesystem;
using kura::test::Bytes;
using kura::test::CodePageScope;
using kura::test::FixtureEntry;
using kura::test::Quote;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::Tree;
using kura::test::WriteFile;

namespace {

constexpr char Cp932Locale[] = "ja_JP.WINDOWS-31J";

// A code page 932 locale compiled for the tests (glibc ships none ready),
// kept in the build tree: the directory for LOCPATH, or empty when
// localedef cannot make one.
std::string Cp932LocalePath() {
  const fs::path root = fs::path(KURA_BINARY_DIR) / "test-locales";
  const fs::path made = root / Cp932Locale;
  if (fs::exists(made / "LC_CTYPE")) return root.string();
  // Made aside and moved in whole: other tests may be making it too.
  const fs::path aside = root / ("making-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(aside, ec);
  const std::string command = "localedef -i ja_JP -f WINDOWS-31J " + Quote((aside / Cp932Locale).string()) +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != -1 && fs::exists(aside / Cp932Locale / "LC_CTYPE")) {
    fs::rename(aside / Cp932Locale, made, ec);
  }
  fs::remove_all(aside, ec);
  return fs::exists(made / "LC_CTYPE") ? root.string() : std::string();
}

// The locale kura runs in while this lives: the default (UTF-8), or code
// page 932.
class KuraLocale {
public:
  explicit KuraLocale(bool cp932) {
    if (!cp932) return;
    const std::string path = Cp932LocalePath();
    if (path.empty()) return;
    setenv("LOCPATH", path.c_str(), 1);
    setenv("LC_ALL", Cp932Locale, 1);
    // glibc keeps the search path it makes of LOCPATH (argz, from
    // newlocale): not kura's leak, which the sanitized build would
    // otherwise report.
    const std::string suppressions = path + "/lsan-suppressions.txt";
    WriteFile(suppressions, "leak:__newlocale\nleak:__argz_add_sep\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    Active = true;
  }
  ~KuraLocale() {
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
    unsetenv("LSAN_OPTIONS");
  }
  KuraLocale(const KuraLocale&) = delete;
  KuraLocale& operator=(const KuraLocale&) = delete;

  bool Active = false;
};

class KuraCodePage : public kura::test::ToolTest {
protected:
  KuraCodePage() : ToolTest("kura-codepage-") {}

  void SaveArchive(const std::string& name, const std::vector<FixtureEntry>& entries) {
    const Bytes archive = kura::test::Archive(entries);
    WriteFile(Dir / name, std::string(archive.begin(), archive.end()));
  }
};

// A stored name: its bytes, whether they are flagged UTF-8.
FixtureEntry Named(const std::string& stored, bool utf8, char content) {
  FixtureEntry entry = FixtureEntry::File(stored, {std::uint8_t(content)});
  entry.UTF8Name = utf8;
  return entry;
}

// Names from an archive, as kura extract (UTF-8 names on disk) and kura
// apply (names in the locale's charset, as the procedure has them) write
// them, or refuse them. Under code page 932 the bytes are read as Windows
// reads them, so that \x81\x5C is one character and U+0080 and
// U+F8F0-U+F8F3 exist; a name the code page lacks, or bytes that are no
// text, fail naming the entry and nothing is written.
struct NameCase {
  const char* Label;
  bool Cp932;
  std::vector<FixtureEntry> Entries;
  // Files written: by extract (UTF-8), by apply (the locale's bytes); none
  // when refused.
  std::map<std::string, std::string> Extracted;
  std::map<std::string, std::string> Applied;
  std::string Named;  // on refusal, the entry as the message shows it
};

std::vector<NameCase> NameCases() {
  return {
      {"invalid pair, UTF-8", false, {Named("\x81/x", false, '1')}, {}, {}, "\\x81/x"},
      {"invalid pair, 932", true, {Named("\x81/x", false, '1')}, {}, {}, "\\x81/x"},
      {"trail byte 0x5C, UTF-8", false, {Named("\x81\\x", false, '1')}, {}, {}, "\\x81\\x"},
      {"trail byte 0x5C, 932", true, {Named("\x81\\x", false, '1')}, {{"\u2015x", "1"}}, {{"\x81\\x", "1"}}, ""},
      {"U+0080, 932", true, {Named("\xC2\x80", true, '1')}, {{"\xC2\x80", "1"}}, {{"\x80", "1"}}, ""},
      {"U+F8F0-F8F3, 932",
       true,
       {Named("\xEF\xA3\xB0\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3", true, '1')},
       {{"\uF8F0\uF8F1\uF8F2\uF8F3", "1"}},
       {{"\xA0\xFD\xFE\xFF", "1"}},
       ""},
      // Reading puts '?' for what the code page lacks: never written as "caf?.txt".
      {"no code page 932 form, 932", true, {Named("caf\xC3\xA9.txt", true, '1')}, {}, {}, "caf\xC3\xA9.txt"},
      // Both were U+FFFD, and one file replaced the other.
      {"\\xFE and \\xFF, UTF-8", false, {Named("\xFE", false, '1'), Named("\xFF", false, '2')}, {}, {}, "\\xFE"},
      {"\\xFE and \\xFF, 932",
       true,
       {Named("\xFE", false, '1'), Named("\xFF", false, '2')},
       {{"\uF8F2", "1"}, {"\uF8F3", "2"}},
       {{"\xFE", "1"}, {"\xFF", "2"}},
       ""},
  };
}

TEST_F(KuraCodePage, ExtractWritesNamesAsWindowsReadsThemOrRefusesThem) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.Label);
    KuraLocale locale(c.Cp932);
    if (c.Cp932 && !locale.Active) GTEST_SKIP() << "localedef cannot make " << Cp932Locale;
    std::vector<FixtureEntry> entries = {FixtureEntry::File("aaa", {'a'})};
    entries.insert(entries.end(), c.Entries.begin(), c.Entries.end());
    SaveArchive("names.kar", entries);
    fs::remove_all(Dir / "out");
    const ToolRun run = Kura({"extract", P("names.kar"), "-C", P("out")});
    if (c.Extracted.empty()) {
      EXPECT_EQ(run.Status, 1);
      EXPECT_NE(run.Err.find("kura: refusing "), std::string::npos) << run.Err;
      EXPECT_NE(run.Err.find("'" + c.Named + "'"), std::string::npos) << run.Err;
      EXPECT_TRUE(!fs::exists(Dir / "out") || fs::is_empty(Dir / "out"));
      continue;
    }
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::map<std::string, std::string> expected = c.Extracted;
    expected["aaa"] = "a";
    EXPECT_EQ(Tree(Dir / "out"), expected);
  }
}

// A refused name is shown as stored, not as reading altered it ('?' for
// what the code page lacks, U+FFFD for bytes that are no UTF-8), so that
// the user can find the entry.
TEST_F(KuraCodePage, ExtractShowsARefusedNameAsStored) {
  const struct {
    const char* Label;
    bool Cp932;
    FixtureEntry Entry;
    std::string Shown;
  } cases[] = {
      {"no code page 932 form", true, Named("caf\xC3\xA9.txt", true, '1'), "caf\xC3\xA9.txt"},
      {"flagged, no UTF-8", false, Named("a\xFE\xC3", true, '1'), "a\\xFE\\xC3"},
      {"flagged, no UTF-8, 932", true, Named("a\xFE\xC3", true, '1'), "a\\xFE\\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    KuraLocale locale(c.Cp932);
    if (c.Cp932 && !locale.Active) GTEST_SKIP() << "localedef cannot make " << Cp932Locale;
    SaveArchive("names.kar", {FixtureEntry::Dir("d", {c.Entry})});
    fs::remove_all(Dir / "out");
    const ToolRun run = Kura({"extract", P("names.kar"), "-C", P("out")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("kura: refusing entry name '" + c.Shown + "' (at 'd/" + c.Shown + "')"), std::string::npos)
        << run.Err;
    EXPECT_TRUE(!fs::exists(Dir / "out") || fs::is_empty(Dir / "out"));
  }
}

TEST_F(KuraCodePage, ApplyWritesNamesAsWindowsReadsThemOrRefusesThem) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.Label);
    KuraLocale locale(c.Cp932);
    if (c.Cp932 && !locale.Active) GTEST_SKIP() << "localedef cannot make " << Cp932Locale;
    SaveArchive("patch.kar", c.Entries);
    fs::remove_all(Dir / "inst");
    const std::string log = "<setup><directory path=\"" + P("inst") + "\"></directory></setup>";
    WriteFile(Dir / "inst" / "uninst.log", log);
    const ToolRun run = Kura({"apply", P("patch.kar"), "--install-dir", P("inst")});
    std::map<std::string, std::string> expected = c.Applied;
    expected["uninst.log"] = log;
    if (c.Applied.empty()) {
      EXPECT_EQ(run.Status, 3);
      EXPECT_NE(run.Err.find("kura: refusing unsafe entry name '" + P("inst/")), std::string::npos) << run.Err;
      EXPECT_EQ(Tree(Dir / "inst"), expected);
      continue;
    }
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string written = Slurp(Dir / "inst" / "uninst.log");
    expected["uninst.log"] = written;
    EXPECT_EQ(Tree(Dir / "inst"), expected);
    for (const auto& [name, content] : c.Extracted) {
      EXPECT_NE(written.find("<file path=\"" + name + "\"/>"), std::string::npos) << written;
    }
  }
}

// kura create refuses what kura extract and the patcher would refuse, and
// build-patch what the player's code page cannot hold as well: each names
// the file and leaves nothing behind.
TEST_F(KuraCodePage, CreateAndBuildPatchRefuseNamesThatWouldNotComeBack) {
  const struct {
    std::string Name;
    std::string Shown;
  } unsafe[] = {{"con.txt", "con.txt"}, {"a\\b", "a\\b"},   {"x:y", "x:y"},
                {"trail.", "trail."},   {"Lpt1", "Lpt1"},     {"tab\there", "tab\\x09here"}};
  for (const auto& u : unsafe) {
    SCOPED_TRACE(u.Shown);
    fs::remove_all(Dir / "src");
    WriteFile(Dir / "src" / "ok.txt", "1");
    WriteFile(Dir / "src" / "sub" / u.Name, "2");
    const ToolRun run = Kura({"create", P("a.kar"), P("src")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("cannot store 'sub/" + u.Shown + "': kura extract and the patcher refuse its name"),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "a.kar"));
  }

  ASSERT_TRUE(kura::test::PEImageBuilder()
                  .AddRawSection(".text", kura::test::PatternBytes(200, 1))
                  .AddResource(16u, 1u, 0x0411, kura::test::BuildVersionBlock())
                  .Build()
                  .Save(P("stub.exe")));
  struct Case {
    const char* Label;
    std::string Name;  // of a file under "data/"
    std::string Message;
  };
  const Case cases[] = {
      {"no code page 932 form", "caf\xC3\xA9.txt", "its name has no form in code page 932"},
      {"the JIS wave dash", "\xE3\x80\x9C.txt", "its name has no form in code page 932"},
      {"a device name", "NUL.log", "the patcher refuse its name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove_all(Dir / "src");
    WriteFile(Dir / "src" / "readme.txt", "1");
    WriteFile(Dir / "src" / "data" / c.Name, "2");
    const ToolRun run = Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "-o", P("out.exe")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("'data/" + c.Name + "'"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "out.exe"));
  }

  // A whole archive is judged as the patcher will read it: flagged names
  // decoded, raw ones as code page 932 bytes.
  const struct {
    const char* Label;
    FixtureEntry Entry;
    bool Builds;
  } archives[] = {
      {"flagged, no code page 932 form", Named("caf\xC3\xA9", true, '1'), false},
      {"raw code page 932", Named("\x83\x66\x81\x5B\x83\x5E", false, '1'), true},  // データ
      {"raw, no text", Named("\x81/x", false, '1'), false},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.Label);
    SaveArchive("p.kar", {FixtureEntry::Dir("d", {a.Entry})});
    fs::remove(Dir / "out.exe");
    const ToolRun run = Kura({"build-patch", "--stub", P("stub.exe"), "--archive", P("p.kar"), "-o", P("out.exe")});
    EXPECT_EQ(run.Status, a.Builds ? 0 : 1) << run.Err;
    EXPECT_EQ(fs::exists(Dir / "out.exe"), a.Builds);
    if (!a.Builds) {
      EXPECT_NE(run.Err.find("cannot build '" + P("out.exe") + "': 'd/"), std::string::npos) << run.Err;
    }
  }
}

// The key bytes of passwords in code page 932, written out.
struct PasswordCase {
  const char* Label;
  std::string Password;  // as typed (UTF-8)
  std::string Key;       // its code page 932 bytes
};

const PasswordCase kPasswords[] = {
    {"katakana", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89",  // パスワード
     "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68"},
    {"wave dash", "\xE3\x80\x9C", "\x81\x60"},  // 〜, which Windows takes as ～
    {"half-width", "\xEF\xBE\x8A\xEF\xBE\x9F\xEF\xBD\xBD", "\xCA\xDF\xBD"},  // ﾊﾟｽ
};

const char* const kCipherTypes[] = {"bshf_crypt", "vuzer_crypt", "crypt32", "vuzer_crypt32"};

// An archive of one file "f.txt" written in-process, the password given as
// the ANSI bytes of the code page in force.
Bytes WriteEnciphered(const std::string& type, const char* ansiPassword, const std::string& content) {
  std::uint32_t encodeType = 0;
  const std::map<std::string, std::uint32_t> types = {{"bshf_crypt", EncodeBshfCrypt},
                                                      {"vuzer_crypt", EncodeVUZERCrypt},
                                                      {"crypt32", EncodeCrypt32},
                                                      {"vuzer_crypt32", EncodeVUZERCrypt32}};
  encodeType = types.at(type);
  auto file = kura::test::MemoryFile({});
  EKURAArchive::EFileList root;
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName("f.txt", 5);
  entry->EncodeType = encodeType;
  EXPECT_TRUE(root.InsertSorted("f.txt", std::move(entry)));
  EKURAArchive archive;
  EXPECT_EQ(archive.Open(file.get(), &root), 0);
  EXPECT_EQ(archive.OpenFile("f.txt", ansiPassword, 1), 0);
  EXPECT_EQ(archive.Write(content.data(), std::uint32_t(content.size())), content.size());
  EXPECT_EQ(archive.CloseFile(), 0);
  archive.Close();
  return kura::test::FileContents(*file);
}

// "f.txt" of the archive at `path`, read in-process with the ANSI bytes of
// the code page in force; nothing when it does not read back whole and
// checked.
std::optional<std::string> ReadEnciphered(const fs::path& path, const char* ansiPassword) {
  ERawFile file;
  if (file.Open(path.string().c_str(), modeRead | shareRead) != 0) return std::nullopt;
  EKURAArchive archive;
  if (archive.Open(&file, nullptr) != 0 || archive.OpenFile("f.txt", ansiPassword, 0) != 0) return std::nullopt;
  std::string content(archive.GetLength(), '\0');
  if (archive.Read(content.data(), std::uint32_t(content.size())) != content.size()) return std::nullopt;
  if (archive.CloseFile() != 0) return std::nullopt;
  return content;
}

// Whatever the locale, kura keys on the code page 932 bytes, exactly as a
// Windows of code page 932 keys on the password typed there: archives go
// both ways.
TEST_F(KuraCodePage, PasswordsKeyOnTheirCodePage932BytesUnderEveryLocale) {
  WriteFile(Dir / "src" / "f.txt", "enciphered text, enciphered text\n");
  for (bool cp932 : {false, true}) {
    if (cp932 && Cp932LocalePath().empty()) GTEST_SKIP() << "localedef cannot make " << Cp932Locale;
    // Only kura runs in the locale: this process reading it would leak
    // what glibc keeps of LOCPATH.
    auto inLocale = [&](const std::vector<std::string>& args) {
      KuraLocale locale(cp932);
      return Kura(args);
    };
    for (const PasswordCase& p : kPasswords) {
      for (const std::string type : kCipherTypes) {
        SCOPED_TRACE(std::string(cp932 ? "932 locale, " : "UTF-8 locale, ") + p.Label + ", " + type);
        fs::remove(Dir / "k.kar");
        const ToolRun made = inLocale({"create", P("k.kar"), P("src"), "--encode", type, "--password", p.Password});
        ASSERT_EQ(made.Status, 0) << made.Err;
        {
          CodePageScope windows("CP932");
          EXPECT_EQ(ReadEnciphered(Dir / "k.kar", p.Key.c_str()), "enciphered text, enciphered text\n");
          const Bytes theirs = WriteEnciphered(type, p.Key.c_str(), "made on Windows terms");
          WriteFile(Dir / "w.kar", std::string(theirs.begin(), theirs.end()));
        }
        const ToolRun tested = inLocale({"test", P("w.kar"), "--password", p.Password});
        EXPECT_EQ(tested.Status, 0) << tested.Err;
      }
    }
  }
}

TEST_F(KuraCodePage, PasswordsWithoutACodePage932FormAreRefused) {
  WriteFile(Dir / "src" / "f.txt", "x");
  for (const std::string password : {"a\xE2\x82\xAC", "\xC2\xA5" "100", "caf\xC3\xA9"}) {  // €, ¥, é
    SCOPED_TRACE(password);
    const ToolRun run = Kura({"create", P("k.kar"), P("src"), "--encode", "crypt32", "--password", password});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("code page 932"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find(password), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "k.kar"));
  }
  const ToolRun bad = Kura({"test", P("k.kar"), "--password", "p", "--password-codepage", "latin1"});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("unknown code page 'latin1'"), std::string::npos) << bad.Err;
}

// An archive an earlier kura made keyed on the UTF-8 bytes of a Japanese
// password opens with --password-codepage utf-8. The word cipher keys on
// the password's text, which code page 932 keeps but for 〜 ‖ ¢ £ ¬ (it
// has ～ ∥ ￠ ￡ ￢): those archives open without it too, unless the
// password holds one of the five.
TEST_F(KuraCodePage, ArchivesKeyedOnUtf8BytesOpenWithPasswordCodepageUtf8) {
  for (const PasswordCase& p : {kPasswords[0], kPasswords[1]}) {
    for (const std::string type : kCipherTypes) {
      SCOPED_TRACE(std::string(p.Label) + ", " + type);
      {
        CodePageScope earlier("UTF-8");
        const Bytes made = WriteEnciphered(type, p.Password.c_str(), "keyed on UTF-8");
        WriteFile(Dir / "old.kar", std::string(made.begin(), made.end()));
      }
      const bool sameText = type.find("crypt32") != std::string::npos && p.Key != "\x81\x60";
      EXPECT_EQ(Kura({"test", P("old.kar"), "--password", p.Password}).Status, sameText ? 0 : 1);
      const ToolRun opened = Kura({"test", P("old.kar"), "--password", p.Password, "--password-codepage", "utf-8"});
      EXPECT_EQ(opened.Status, 0) << opened.Err;
      fs::remove_all(Dir / "out");
      const ToolRun extracted =
          Kura({"extract", P("old.kar"), "-C", P("out"), "--password", p.Password, "--password-codepage=utf-8"});
      ASSERT_EQ(extracted.Status, 0) << extracted.Err;
      EXPECT_EQ(Slurp(Dir / "out" / "f.txt"), "keyed on UTF-8");
    }
  }
}

}  // namespace
