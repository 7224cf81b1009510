#include <gtest/gtest.h>

#include <string>

#include "core/path.h"
#include "platform/code_page.h"

namespace {

std::string Text(const EString& s) { return std::string(s.GetText(), s.GetLength()); }
std::u16string Text(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

class Path : public ::testing::Test {
protected:
  void TearDown() override { platform::SelectAnsiCodePage(nullptr); }
};

TEST_F(Path, CombinePath) {
  struct Case {
    const char* Directory;
    const char* Name;
    const char* Want;
  } cases[] = {
      {"C:\\Game\\", "a.txt", "C:\\Game\\a.txt"},
      {"C:\\Game", "a.txt", "C:\\Game\\a.txt"},
      {"C:\\Game\\Data", "\\root.txt", "C:\\root.txt"},
      {"C:\\Game\\Data", "/root.txt", "C:/root.txt"},
      {"\\\\server\\share", "\\x", "\\x"},  // no drive to keep
      {"C:\\Game", "D:\\other.txt", "D:\\other.txt"},
      {"C:\\Game", "D:rel", "D:rel"},
      {"C:\\Game", "sub\\x:y", "C:\\Game\\sub\\x:y"},  // ':' after a separator is not a drive
      {"", "a.txt", "a.txt"},
      {nullptr, "a.txt", "a.txt"},
      {"/home/user/", "a.txt", "/home/user/a.txt"},
      {"C:\\Game", "", "C:\\Game"},
      {"C:\\Game", nullptr, "C:\\Game"},
      {"C:\\Game\\", "..\\\\x/y", "C:\\Game\\..\\\\x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(CombinePath(c.Directory, c.Name)), c.Want) << (c.Directory ? c.Directory : "null") << " + "
                                                              << (c.Name ? c.Name : "null");
  }
  EXPECT_EQ(Text(CombinePath(u"C:\\Game", u"a.txt")), u"C:\\Game\\a.txt");
  EXPECT_EQ(Text(CombinePath(u"C:\\Game\\Data", u"\\r")), u"C:\\r");
  EXPECT_EQ(Text(CombinePath(EString("x"), EString("y"))), "x\\y");
}

TEST_F(Path, CombinePathDoesNotMistakeATrailByteForASeparator) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // The directory ends with 表 (0x95 0x5C): a separator is still needed.
  EXPECT_EQ(Text(CombinePath("C:\\\x95\x5c", "a")), "C:\\\x95\x5c\\a");
}

TEST_F(Path, GetDrivePart) {
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {{"C:", "C:"},         {"C:\\Game\\a.txt", "C:"}, {"\\\\server\\share", ""},
               {"Game\\a:b", ""},    {"a.txt", ""},             {"", ""},
               {nullptr, ""},        {"/usr/x", ""}};
  for (const Case& c : cases) EXPECT_EQ(Text(GetDrivePart(c.Path)), c.Want) << (c.Path ? c.Path : "null");
  EXPECT_EQ(Text(GetDrivePart(u"D:\\x")), u"D:");
  EXPECT_EQ(Text(GetDrivePart(u"\\\\s\\x")), u"");
}

TEST_F(Path, GetFileDirectory) {
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {{"C:\\Game\\a.txt", "C:\\Game\\"}, {"dir/sub/a", "dir/sub/"}, {"a.txt", ""},
               {"C:\\", "C:\\"},                  {"", ""},                  {nullptr, ""}};
  for (const Case& c : cases) EXPECT_EQ(Text(GetFileDirectory(c.Path)), c.Want) << (c.Path ? c.Path : "null");
  EXPECT_EQ(Text(GetFileDirectory(u"a\\b\\c")), u"a\\b\\");
}

TEST_F(Path, GetFileDirectoryStepsOverShiftJisTrailBytes) {
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  // C:\ゲーム\表 followed directly by the file name: the last character
  // before the name is 表, whose trail byte is 0x5C.
  const char* path = "C:\\\x83\x51\x81\x5b\x83\x80\\\x95\x5c" "a.txt";
  EXPECT_EQ(Text(GetFileDirectory(path)), "C:\\\x83\x51\x81\x5b\x83\x80\\");
  // A lead byte at the very end does not take the terminator with it.
  EXPECT_EQ(Text(GetFileDirectory("a\\\x95")), "a\\");
  // With UTF-8 there are no lead bytes, so the same bytes split at 0x5C.
  ASSERT_TRUE(platform::SelectAnsiCodePage("UTF-8"));
  EXPECT_EQ(Text(GetFileDirectory("x\x95\x5c" "a.txt")), "x\x95\x5c");
}

}  // namespace
