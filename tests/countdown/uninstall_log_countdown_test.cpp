// The countdown over the uninstall log: opening and reading it in each of
// the five encodings, adding records and writing the new log out (the
// patch transaction puts it in place). The log on disk is never touched;
// after a success the new log is the one the run without failures wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string.h"
#include "core/utf8.h"
#include "files/memory_file.h"
#include "countdown/countdown.h"
#include "countdown/in_process_tool.h"
#include "patch/uninstall_log.h"
#include "support/tool_run.h"
#include "text/encoding/encoding.h"

namespace kura::test {
namespace {

namespace fs = std::filesystem;

// A UTF-16 log starts with its byte-order mark, as Windows writes one.
const std::string Utf16Mark = "\xFF\xFE";

// The log an installer left, in `encoding` (its declaration names it).
std::string LogText(int encoding, const std::string& directory) {
  const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + EncodingNameTable[encoding] +
                           "\"?>\n<setup>\n<!-- インストール記録 -->\n<directory path=\"" + directory +
                           "\">\n<file path=\"readme.txt\"/>\n<file path=\"データ.dat\"/>\n"
                           "<directory path=\"sub\">\n<file path=\"a.txt\"/>\n</directory>\n</directory>\n</setup>\n";
  EString encoded;
  EXPECT_EQ(EncodeText(encoded, EWideString(text.c_str()), encoding), oslErrorSuccess);
  return (encoding == encUTF16 ? Utf16Mark : "") + std::string(encoded.GetText(), encoded.GetLength());
}

// The new log as text: a UTF-16 log is written back in UTF-16, mark and
// all, and every other one in UTF-8.
std::string NewLogText(int encoding, const std::string& bytes) {
  if (encoding != encUTF16) return bytes;
  EXPECT_EQ(bytes.compare(0, 2, Utf16Mark), 0) << "the byte-order mark is lost";
  EWideString text;
  EXPECT_EQ(DecodeText(text, EString(bytes.data() + 2, static_cast<std::uint32_t>(bytes.size() - 2)), encUTF16),
            oslErrorSuccess);
  return std::string(UnicodeToUTF8(text).GetText());
}

struct LogOutcome {
  Status Opened;
  bool Added = true;
  Status Written;
  std::string Text;  // the new log, when written

  bool Reported() const { return Opened.Failed() || !Added || Written.Failed(); }
};

// The names come from the caller, made before the failures are armed (the
// patch's walk checks its own).
LogOutcome ExtendLog(const std::string& directory, const std::vector<EWideString>& names) {
  LogOutcome outcome;
  EUninstallLog log;
  const EWideString where(directory.c_str());
  outcome.Opened = log.Open(where);
  if (outcome.Opened.Failed()) return outcome;
  log.FindDirectory(where);
  for (const EWideString& name : names) outcome.Added = outcome.Added && log.AddFile(name);
  if (!outcome.Added) return outcome;
  EMemoryFile text;
  if (text.Create(0x1000) != 0) {
    outcome.Written = Status(StatusCode::OutOfMemory);
    return outcome;
  }
  outcome.Written = log.Write(text);
  if (outcome.Written.IsOk()) outcome.Text.assign(reinterpret_cast<const char*>(text.GetData()), text.GetLength());
  return outcome;
}

class UninstallLogCountdown : public ::testing::TestWithParam<int> {
protected:
  Sandbox Box;
};

TEST_P(UninstallLogCountdown, ALogIsWrittenWholeOrNotAtAll) {
  const int encoding = GetParam();
  const fs::path directory = Box / "inst";
  fs::create_directory(directory);
  const std::string original = LogText(encoding, directory.string());
  const fs::path log = directory / "uninst.log";
  // A log where a path that lost its directory would find one.
  WriteFile(Box / "uninst.log", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup/>\n");
  const auto outside = Box.Stray("inst");
  std::string extended;
  const std::vector<EWideString> names = {EWideString(u"追加.txt"), EWideString(u"readme.txt"), EWideString(u"new.dat")};
  // The log in every encoding reads whole: none is refused.
  WriteFile(log, original);
  const LogOutcome reference = ExtendLog(directory.string() + "/", names);
  ASSERT_TRUE(reference.Opened.IsOk()) << reference.Opened.Describe();
  const std::string written = NewLogText(encoding, reference.Text);
  const std::string declaration =
      std::string("<?xml version=\"1.0\" encoding=\"") + (encoding == encUTF16 ? "utf-16" : "utf-8") + "\"?>\r\n";
  EXPECT_EQ(written.compare(0, declaration.size(), declaration), 0) << written;
  for (const char* listed : {"追加.txt", "データ.dat", "a.txt", "インストール記録"})
    EXPECT_NE(written.find(listed), std::string::npos) << listed << " missing from\n" << written;
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      WriteFile(log, original);
      const LogOutcome outcome = run.Armed([&] { return ExtendLog(directory.string() + "/", names); });
      run.Outcome(outcome.Reported());
      if (run.GetN() == 0) {
        extended = outcome.Text;
        EXPECT_NE(NewLogText(encoding, extended).find("new.dat"), std::string::npos);
      }
      EXPECT_EQ(Slurp(log), original) << run.Describe();
      if (!outcome.Reported()) {
        EXPECT_EQ(outcome.Text, extended) << run.Describe();
      }
      EXPECT_EQ(Tree(directory).size(), 1u) << run.Describe() << ": a file was left beside the log";
      EXPECT_EQ(Box.Stray("inst"), outside) << run.Describe();
    });
    std::printf("%s: %s\n", EncodingNameTable[encoding], Summary(plan, tally).c_str());
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, UninstallLogCountdown, ::testing::Range(0, encCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = EncodingNameTable[info.param];
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace kura::test
