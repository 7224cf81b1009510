#include "archive/safe_entry_name.h"

#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace {

TEST(SafeEntryNameTest, RefusesNamesThatLeaveOrMisnameTheTarget) {
  const char* refused[] = {"", ".", "..", "a/b", "..\\x", "a\\b", "c:x", "C:", "tab\there", "nl\n", "del\x7F",
                           "trailing.", "trailing ", "CON", "con", "Nul.txt", "aux.tar.gz", "PRN", "com1", "COM9.log",
                           "lpt5", "LpT1.x"};
  for (const char* name : refused) EXPECT_FALSE(archive_name::IsSafeEntryName(name)) << name;
  EXPECT_FALSE(archive_name::IsSafeEntryName(nullptr));
}

TEST(SafeEntryNameTest, AcceptsOrdinaryNames) {
  const char* accepted[] = {"a", "readme.txt", ".hidden", "...a", "CONSOLE", "com0", "com10", "lpt", "nul_", "x.con",
                            "データ.txt", "a b", "COM1x"};
  for (const char* name : accepted) EXPECT_TRUE(archive_name::IsSafeEntryName(name)) << name;
}

TEST(SafeEntryNameTest, ShiftJisTrailByteIsNoSeparator) {
  if (!platform::SelectAnsiCodePage("CP932")) GTEST_SKIP() << "CP932 not available";
  // "表" is 0x95 0x5C in Shift_JIS.
  EXPECT_TRUE(archive_name::IsSafeEntryName("\x95\x5C.txt"));
  EXPECT_FALSE(archive_name::IsSafeEntryName("a\\\x95\x5C"));
  platform::SelectAnsiCodePage(nullptr);
}

}  // namespace
