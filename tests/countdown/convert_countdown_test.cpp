// The countdown over `kura convert`: reading the input, converting it and
// putting the output in place, for a round of encodings, and the guess.
// After a reported failure the output file is as it was.
#include <gtest/gtest.h>

#include <string>

#include "core/string.h"
#include "countdown/countdown.h"
#include "countdown/in_process_tool.h"
#include "support/tool_run.h"
#include "text/encoding/encoding.h"

namespace kura::test {
namespace {

namespace fs = std::filesystem;

// Mixes ASCII, full-width and half-width katakana, kanji including a rarer form, and a circled
// digit, so that encodings differ in what they can hold.
const char Sample[] = "パッチ 1.01 の変更点\nｶﾀｶﾅ and ASCII\n旧字 髙 and ①\n";

std::string Encoded(int encoding) {
  EString bytes;
  // The sample is encoded outside any countdown, so it is never armed.
  EXPECT_EQ(EncodeText(bytes, EWideString(Sample), encoding), oslErrorSuccess);
  return std::string(bytes.GetText(), bytes.GetLength());
}

class ConvertCountdown : public ::testing::TestWithParam<int> {
protected:
  Sandbox Box;
};

// From each encoding into the next one round the list.
TEST_P(ConvertCountdown, TheOutputIsWholeOrAsItWas) {
  const int from = GetParam();
  // Wraps round, so the last encoding converts into the first.
  const int to = (from + 1) % encCount;
  WriteFile(Box / "in.txt", Encoded(from));
  const std::string old = "the output before\n";
  kura_tool::Arguments arguments;
  arguments.Positional = {(Box / "in.txt").string(), (Box / "out.txt").string()};
  arguments.Values["--from"] = EncodingNameTable[from];
  arguments.Values["--to"] = EncodingNameTable[to];
  arguments.Flags = {"--lossy"};  // half-width katakana have no iso-2022-jp code
  arguments.Quiet = true;
  std::string expected;
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      // out.txt is rewritten before each run, so a failed run can be checked against this text.
      WriteFile(Box / "out.txt", old);
      const CommandRun result =
          run.Armed([&] { return RunInProcess(kura_tool::ConvertCommand, arguments, Box.Root()); });
      run.Outcome(result.Status != 0);
      // The reference run's output is what every later successful run must produce byte for byte.
      if (run.GetN() == 0) expected = Slurp(Box / "out.txt");
      if (result.Status == 0) {
        EXPECT_EQ(Slurp(Box / "out.txt"), expected) << run.Describe();
      } else {
        EXPECT_EQ(result.Status, 1) << run.Describe();
        EXPECT_NE(result.Err.find("kura: "), std::string::npos) << run.Describe();
        EXPECT_EQ(Slurp(Box / "out.txt"), old) << run.Describe();
      }
      // Only in.txt and out.txt may exist, so no temporary file may remain after success or
      // failure.
      EXPECT_EQ(Tree(Box.Root()).size(), 2u) << run.Describe() << ": a file was left beside the output";
    });
    std::printf("%s -> %s: %s\n", EncodingNameTable[from], EncodingNameTable[to], Summary(plan, tally).c_str());
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ConvertCountdown, ::testing::Range(0, encCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = EncodingNameTable[info.param];
                           // Test parameter names may hold only letters, digits and underscores,
                           // so '-' becomes '_'.
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(ConvertGuessCountdown, TheGuessIsRightOrAnError) {
  Sandbox box;
  WriteFile(box / "in.txt", Encoded(encEUCJP));
  kura_tool::Arguments arguments;
  arguments.Positional = {(box / "in.txt").string()};
  // With --guess and no output path, the command's answer is read from its standard output.
  arguments.Flags = {"--guess"};
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      const CommandRun result =
          run.Armed([&] { return RunInProcess(kura_tool::ConvertCommand, arguments, box.Root()); });
      run.Outcome(result.Status != 0);
      if (result.Status == 0) {
        EXPECT_EQ(result.Out, "euc-jp\n") << run.Describe();
      } else {
        // Only the "kura: " prefix is checked here; the exit status is not compared with 1.
        EXPECT_NE(result.Err.find("kura: "), std::string::npos) << run.Describe();
      }
    });
    std::printf("%s\n", Summary(plan, tally).c_str());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kura::test
