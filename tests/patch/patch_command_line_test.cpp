// patch.exe's options: which arguments set what, case folded in the option
// names only, everything else kept as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/patch_command_line.h"

namespace {

TEST(PatchCommandLine, OptionsAndOtherArguments) {
  const struct {
    std::vector<std::wstring> Arguments;
    bool Silent;
    std::wstring LogPath;
    std::vector<std::wstring> Ignored;
  } cases[] = {
      {{}, false, L"", {}},
      {{L"/S"}, true, L"", {}},
      {{L"/s"}, true, L"", {}},
      {{L"/log=C:\\Log\\Patch.txt"}, false, L"C:\\Log\\Patch.txt", {}},  // the path keeps its case
      {{L"/LOG=a.txt", L"/S", L"/Log=b.txt"}, true, L"b.txt", {}},        // the last log wins
      {{L"/LOG="}, false, L"", {L"/LOG="}},                               // no path: no option
      {{L"/SILENT", L"-S", L"S", L"/S "}, false, L"", {L"/SILENT", L"-S", L"S", L"/S "}},
      {{L"/LOGX=a", L"LOG=a", L"/LO"}, false, L"", {L"/LOGX=a", L"LOG=a", L"/LO"}},
      {{L"file.kar", L"/S", L"更新"}, true, L"", {L"file.kar", L"更新"}},
  };
  for (const auto& c : cases) {
    const PatchCommandLine parsed = ParsePatchCommandLine(c.Arguments, EqualsFoldingASCII);
    const std::wstring first = c.Arguments.empty() ? L"" : c.Arguments.front();
    EXPECT_EQ(parsed.Silent, c.Silent) << first.size();
    EXPECT_EQ(parsed.LogPath, c.LogPath) << first.size();
    EXPECT_EQ(parsed.Ignored, c.Ignored) << first.size();
  }
}

// The comparison is the caller's: one that folds more than ASCII (as the
// system's may) is what decides.
TEST(PatchCommandLine, TheCallersComparisonDecides) {
  const OptionNameComparison never = [](const wchar_t*, const wchar_t*, std::size_t) { return false; };
  const PatchCommandLine parsed = ParsePatchCommandLine({L"/S", L"/LOG=x"}, never);
  EXPECT_FALSE(parsed.Silent);
  EXPECT_EQ(parsed.LogPath, L"");
  EXPECT_EQ(parsed.Ignored, (std::vector<std::wstring>{L"/S", L"/LOG=x"}));
  EXPECT_TRUE(EqualsFoldingASCII(L"/log=", L"/LOG=", 5));
  EXPECT_FALSE(EqualsFoldingASCII(L"/ＬOG=", L"/LOG=", 5));  // full-width letters are not folded
}

}  // namespace
