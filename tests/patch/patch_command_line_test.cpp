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
    bool Help;
    std::wstring LogPath;
    std::vector<std::wstring> Unknown;
  } cases[] = {
      {{}, false, false, L"", {}},
      {{L"/S"}, true, false, L"", {}},
      {{L"/s"}, true, false, L"", {}},
      {{L"/log=C:\\Log\\Patch.txt"}, false, false, L"C:\\Log\\Patch.txt", {}},  // the path keeps its case
      {{L"/LOG=a.txt", L"/S", L"/Log=b.txt"}, true, false, L"b.txt", {}},        // the last log wins
      {{L"/LOG="}, false, false, L"", {L"/LOG="}},                               // no path: no option
      {{L"/SILENT", L"-S", L"S", L"/S "}, false, false, L"", {L"/SILENT", L"-S", L"S", L"/S "}},
      {{L"/LOGX=a", L"LOG=a", L"/LO"}, false, false, L"", {L"/LOGX=a", L"LOG=a", L"/LO"}},
      {{L"file.kar", L"/S", L"更新"}, true, false, L"", {L"file.kar", L"更新"}},
      {{L"/?"}, false, true, L"", {}},
      {{L"/??", L"/h", L"-?"}, false, false, L"", {L"/??", L"/h", L"-?"}},
  };
  for (const auto& c : cases) {
    const PatchCommandLine parsed = ParsePatchCommandLine(c.Arguments, EqualsFoldingASCII);
    const std::wstring first = c.Arguments.empty() ? L"" : c.Arguments.front();
    EXPECT_EQ(parsed.Silent, c.Silent) << first.size();
    EXPECT_EQ(parsed.Help, c.Help) << first.size();
    EXPECT_EQ(parsed.LogPath, c.LogPath) << first.size();
    EXPECT_EQ(parsed.Unknown, c.Unknown) << first.size();
  }
}

// The comparison is the caller's: one that folds more than ASCII (as the
// system's may) is what decides.
TEST(PatchCommandLine, TheCallersComparisonDecides) {
  const OptionNameComparison never = [](const wchar_t*, const wchar_t*, std::size_t) { return false; };
  const PatchCommandLine parsed = ParsePatchCommandLine({L"/S", L"/LOG=x"}, never);
  EXPECT_FALSE(parsed.Silent);
  EXPECT_EQ(parsed.LogPath, L"");
  EXPECT_EQ(parsed.Unknown, (std::vector<std::wstring>{L"/S", L"/LOG=x"}));
  EXPECT_TRUE(EqualsFoldingASCII(L"/log=", L"/LOG=", 5));
  EXPECT_FALSE(EqualsFoldingASCII(L"/ＬOG=", L"/LOG=", 5));  // full-width letters are not folded
}

}  // namespace
