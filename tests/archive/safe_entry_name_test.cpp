#include "archive/safe_entry_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "support/archive_builder.h"
#include "support/code_page_scope.h"

namespace {

using kura::test::CodePageScope;
using kura::test::FixtureEntry;

TEST(SafeEntryNameTest, RefusesNamesThatLeaveOrMisnameTheTarget) {
  const std::u16string refused[] = {u"",        u".",         u"..",        u"a/b",        u"..\\x",   u"a\\b",
                                    u"c:x",     u"C:",        u"tab\there", u"nl\n",       u"del\x7F", u"trailing.",
                                    u"trailing ", u"CON",     u"con",       u"Nul.txt",    u"aux.tar.gz", u"PRN",
                                    u"com1",    u"COM9.log",  u"lpt5",      u"LpT1.x",     u"COM\u00B9", u"lpt\u00B3.txt"};
  for (const std::u16string& name : refused) {
    EXPECT_FALSE(archive_name::IsSafeEntryName(name)) << std::string(name.begin(), name.end());
  }
  EXPECT_FALSE(archive_name::IsSafeEntryName(static_cast<const char*>(nullptr)));
}

TEST(SafeEntryNameTest, AcceptsOrdinaryNames) {
  const std::u16string accepted[] = {u"a",     u"readme.txt", u".hidden", u"...a",     u"CONSOLE",    u"com0",
                                     u"com10", u"lpt",        u"nul_",    u"x.con",    u"データ.txt", u"a b",
                                     u"COM1x", u"COM\u2074",  u"\u2015x", u"\u0080",   u"\uF8F0"};
  for (const std::u16string& name : accepted) {
    EXPECT_TRUE(archive_name::IsSafeEntryName(name)) << std::string(name.begin(), name.end());
  }
}

// Bytes in the ANSI code page are judged as what they decode to: a pair is
// one character (its trail byte may be 0x5C), and bytes that are no text
// are refused, since readers differ in what they make of them.
TEST(SafeEntryNameTest, AnsiNamesAreJudgedDecoded) {
  struct Case {
    const char* Name;
    bool Safe;
  };
  const Case cp932[] = {
      {"\x95\x5C.txt", true},   // 表.txt
      {"\x81\\x", true},        // ―x
      {"a\\\x95\x5C", false},
      {"\x81/x", false},        // '/' is no trail byte
      {"x\x81", false},         // a lone lead byte
      {"\x86\x50", false},      // no character of code page 932
      {"\xFE", true},           // U+F8F2, as Windows reads it
  };
  {
    CodePageScope scope("CP932");
    for (const Case& c : cp932) EXPECT_EQ(archive_name::IsSafeEntryName(c.Name), c.Safe) << c.Name;
  }
  const Case utf8[] = {
      {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", true},  // データ
      {"\xFE", false}, {"\xFF", false}, {"\x81/x", false}, {"\x81\\x", false},
  };
  CodePageScope scope("UTF-8");
  for (const Case& c : utf8) EXPECT_EQ(archive_name::IsSafeEntryName(c.Name), c.Safe) << c.Name;
}

// One stored name read in one code page: what DecodeEntryName makes of
// the entry, and of its copy from GetFileList.
struct DecodeCase {
  const char* Label;
  std::string Stored;
  bool UTF8;
  const char* CodePage;
  bool OwnTables;
  std::optional<std::u16string> Name;  // or the failure:
  StatusCode Code;
};

TEST(SafeEntryNameTest, DecodeEntryNameGivesTheNameTheFileSystemSeesOrWhyNot) {
  const DecodeCase cases[] = {
      {"Japanese", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt", true, "CP932", true, u"データ.txt", StatusCode::Ok},
      {"U+0080", "\xC2\x80", true, "CP932", true, u"\u0080", StatusCode::Ok},
      {"U+F8F0-F8F3", "\xEF\xA3\xB0\xEF\xA3\xB3", true, "CP932", true, u"\uF8F0\uF8F3", StatusCode::Ok},
      // glibc's CP932 has no U+0080: read through it, the name was altered.
      {"U+0080, glibc", "\xC2\x80", true, "CP932", false, std::nullopt, StatusCode::Unsupported},
      {"no CP932 form", "caf\xC3\xA9", true, "CP932", true, std::nullopt, StatusCode::Unsupported},
      {"same in UTF-8", "caf\xC3\xA9", true, "UTF-8", true, u"café", StatusCode::Ok},
      {"no UTF-8", "\xFE", true, "UTF-8", true, std::nullopt, StatusCode::Damaged},
      {"overlong '/'", "a\xC0\xAF" "b", true, "UTF-8", true, std::nullopt, StatusCode::Damaged},
      {"surrogate", "\xED\xA0\x80", true, "UTF-8", true, std::nullopt, StatusCode::Damaged},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80", true, "UTF-8", true, std::nullopt, StatusCode::Damaged},
      {"raw, invalid pair", "\x81/x", false, "CP932", true, std::nullopt, StatusCode::Damaged},
      {"raw, valid pair", "\x81\\x", false, "CP932", true, u"\u2015x", StatusCode::Ok},
      {"raw, no UTF-8", "\xFF", false, "UTF-8", true, std::nullopt, StatusCode::Damaged},
      {"device", "con.txt", true, "UTF-8", true, std::nullopt, StatusCode::InvalidArgument},
      {"backslash", "a\\b", true, "CP932", true, std::nullopt, StatusCode::InvalidArgument},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.Label);
    CodePageScope scope(c.CodePage, c.OwnTables);
    FixtureEntry stored = FixtureEntry::File(c.Stored, {'x'});
    stored.UTF8Name = c.UTF8;
    const auto file = kura::test::MemoryFile(kura::test::Archive({stored}));
    EKURAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EKURAArchive::EFileList copy;
    ASSERT_EQ(archive.GetFileList(&copy), 0);
    ASSERT_EQ(copy.GetSize(), 1u);
    for (const EKURAArchive::EFileEntry* entry : {archive.GetCurrentDirectory()->GetAt(0)->Entry.get(),
                                                  copy.GetAt(0)->Entry.get()}) {
      const Expected<std::u16string> name = archive_name::DecodeEntryName(*entry);
      // An altered name keeps its stored bytes, for messages.
      EXPECT_EQ(entry->StoredName, entry->NameRead == archive_name::NameConversion::Exact ? "" : c.Stored);
      if (c.Name) {
        ASSERT_TRUE(name.IsOk()) << name.GetStatus().Describe();
        EXPECT_EQ(*name, *c.Name);
      } else {
        EXPECT_EQ(name.GetStatus().GetCode(), c.Code) << name.GetStatus().Describe();
      }
    }
  }
}

// A name that reading altered is not written back as if it were the name.
TEST(SafeEntryNameTest, AnAlteredNameIsNotWrittenAgain) {
  CodePageScope scope("CP932");
  const auto source = kura::test::MemoryFile(kura::test::Archive({FixtureEntry::File("caf\xC3\xA9", {'x'})}));
  EKURAArchive reader;
  ASSERT_EQ(reader.Open(source.get(), nullptr), 0);
  EKURAArchive::EFileList list;
  ASSERT_EQ(reader.GetFileList(&list), 0);
  const auto target = kura::test::MemoryFile({});
  EKURAArchive writer;
  EXPECT_EQ(writer.Open(target.get(), &list), 1);
}

}  // namespace
