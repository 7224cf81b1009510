// Reading archives whose bytes are built directly by the test.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "files/raw_file.h"
#include "files/scratch_directory.h"
#include "support/archive_builder.h"

using kura::test::Bytes;
using kura::test::FixtureEntry;

namespace {

std::vector<std::string> Names(const EKURAArchive::EFileList& list) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) names.push_back(list.GetAt(i)->GetText());
  return names;
}

std::vector<std::string> Listing(const EKURAArchive& archive) {
  EKURAArchive::EFileList list;
  EXPECT_EQ(archive.GetFileList(&list), 0);
  return Names(list);
}

class ArchiveOnBytes : public ::testing::Test {
protected:
  int OpenBytes(const Bytes& bytes) {
    Archive.Close();
    File = kura::test::MemoryFile(bytes);
    return Archive.Open(File.get(), nullptr);
  }
  void Open(const std::vector<FixtureEntry>& entries) { ASSERT_EQ(OpenBytes(kura::test::Archive(entries)), 0); }
  std::string ReadEntry(const char* name) {
    if (Archive.OpenFile(name, nullptr, 1) != 0) return "<not opened>";
    std::string text(static_cast<std::size_t>(Archive.GetLargeLength()) + 10, '\0');
    text.resize(Archive.Read(text.data(), std::uint32_t(text.size())));
    Archive.CloseFile();
    return text;
  }

  std::unique_ptr<EMemoryFile> File;
  EKURAArchive Archive;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(ArchiveOnBytes, EmptyRootLists) {
  Open({});
  EKURAArchive::EFileList list;
  EXPECT_EQ(Archive.GetFileList(&list), 0);
  EXPECT_EQ(list.GetSize(), 0u);
  EXPECT_STREQ(Archive.GetClassName(), "EKURAArchive");
}

TEST_F(ArchiveOnBytes, NamesListInCaseFoldedOrder) {
  Open({FixtureEntry::File("b", Text("bee")), FixtureEntry::File("A", Text("ay")), FixtureEntry::File("c", Text("sea")),
        FixtureEntry::File("abcd", {}), FixtureEntry::File("abc", {})});
  EXPECT_EQ(Listing(Archive), (std::vector<std::string>{"A", "abc", "abcd", "b", "c"}));
  EXPECT_EQ(ReadEntry("B"), "bee");
  EXPECT_EQ(ReadEntry("a"), "ay");
  EXPECT_EQ(ReadEntry("C"), "sea");
  EXPECT_NE(Archive.FindFile("ABCD"), nullptr);
  EXPECT_EQ(Archive.FindFile("ab"), nullptr);
}

TEST_F(ArchiveOnBytes, OnlyAsciiLettersAreFolded) {
  Open({FixtureEntry::File("\xEF\xBC\xA1", Text("full-width A"))});  // U+FF21
  EXPECT_NE(Archive.FindFile("\xEF\xBC\xA1"), nullptr);
  EXPECT_EQ(Archive.FindFile("\xEF\xBD\x81"), nullptr);  // U+FF41, its small form
}

TEST_F(ArchiveOnBytes, EqualNamesKeepTheInsertionRules) {
  // "c" first; "b" goes before it by the binary search; "B" equals "b" and
  // the search places it in front of the equal name. An equal name that
  // arrives in order is appended behind.
  Open({FixtureEntry::File("c", Text("1")), FixtureEntry::File("b", Text("2")), FixtureEntry::File("B", Text("3")),
        FixtureEntry::File("d", Text("4")), FixtureEntry::File("D", Text("5"))});
  EXPECT_EQ(Names(*Archive.GetCurrentDirectory()), (std::vector<std::string>{"B", "b", "c", "d", "D"}));
  // A caller's list holds one item per name: a later equal name replaces
  // the entry of the earlier one.
  EKURAArchive::EFileList list;
  ASSERT_EQ(Archive.GetFileList(&list), 0);
  ASSERT_EQ(Names(list), (std::vector<std::string>{"B", "c", "d"}));
  EXPECT_STREQ(list.GetAt(0)->Entry->GetName(), "b");
  EXPECT_STREQ(list.GetAt(2)->Entry->GetName(), "D");
}

// A level is loaded in one go, in n log n, into the very order that
// inserting its entries one by one gives, equal names included.
TEST(DirectoryLoading, AllAtOnceGivesTheOrderOfOneByOneInsertion) {
  const char* const names[] = {"a", "A", "b", "B", "ab", "aB", "c", "", "b1", "\xE3\x81\x82"};
  std::mt19937 random(20261216);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t count = random() % (trial < 200 ? 40 : 600);
    const std::size_t kinds = 1 + random() % std::size(names);
    std::vector<std::string> order;
    for (std::size_t i = 0; i < count; ++i) order.push_back(names[random() % kinds]);
    if (trial % 3 == 1) std::sort(order.begin(), order.end(), [](const std::string& x, const std::string& y) {
      return CompareNoCase(x.c_str(), y.c_str()) > 0;  // reverse order, the slow case before
    });
    EKURAArchive::EFileList oneByOne;
    EKURAArchive::EFileList allAtOnce;
    std::vector<std::unique_ptr<EKURAArchive::EFileName>> items;
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto entry = std::make_unique<EKURAArchive::EFileEntry>();
      entry->Length = i;  // which one it is
      auto copy = std::make_unique<EKURAArchive::EFileEntry>();
      copy->Length = i;
      ASSERT_TRUE(oneByOne.InsertSorted(order[i].c_str(), std::move(entry)));
      items.push_back(std::make_unique<EKURAArchive::EFileName>(order[i].c_str(), std::move(copy)));
    }
    ASSERT_TRUE(allAtOnce.InsertAllSorted(std::move(items)));
    ASSERT_EQ(allAtOnce.GetSize(), oneByOne.GetSize());
    for (std::uint32_t i = 0; i < oneByOne.GetSize(); ++i) {
      ASSERT_EQ(allAtOnce.GetAt(i)->Entry->Length, oneByOne.GetAt(i)->Entry->Length) << "trial " << trial << ", item " << i;
    }
  }
}

TEST_F(ArchiveOnBytes, JapaneseUtf8NamesAndEmptyNames) {
  FixtureEntry noName = FixtureEntry::File("ignored", Text("nameless"));
  noName.NoName = true;
  Open({FixtureEntry::File("データ.txt", Text("日本語")), noName});
  std::vector<std::string> names = Listing(Archive);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], "データ.txt");  // the code page is UTF-8 here
  EXPECT_EQ(ReadEntry("データ.txt"), "日本語");
  const EKURAArchive::EFileEntry* entry = Archive.FindFile("");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->NameLength, 0u);
  EXPECT_EQ(entry->Name, nullptr);
}

TEST_F(ArchiveOnBytes, EntryFieldsAreKept) {
  FixtureEntry e = FixtureEntry::File("x", Text("12345"));
  e.ExtraAttribute = 0x21;
  e.Extra = {9, 8, 7};
  Open({e});
  const EKURAArchive::EFileEntry* entry = Archive.FindFile("x");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Length, 5u);
  EXPECT_EQ(entry->Attribute, 0x21u | AttributeUTF8Name);
  EXPECT_EQ(entry->EncodeType, EncodeRaw);
  ASSERT_EQ(entry->ExtraLength, 3u);
  EXPECT_EQ(Bytes(entry->ExtraData.get(), entry->ExtraData.get() + 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(Bytes(entry->FileTime, entry->FileTime + 8), Bytes(e.Time, e.Time + 8));
  EXPECT_EQ(entry->NameLength, 2u);
}

TEST_F(ArchiveOnBytes, DescendAndAscendNestedLevels) {
  Open({FixtureEntry::File("top.txt", Text("top")),
        FixtureEntry::Dir("sub", {FixtureEntry::File("mid.txt", Text("middle")),
                                  FixtureEntry::Dir("deeper", {FixtureEntry::File("low.txt", Text("bottom"))})})});
  std::vector<std::string> root = Listing(Archive);
  EXPECT_EQ(Archive.DescendDirectory("top.txt", nullptr), 1);

  ASSERT_EQ(Archive.DescendDirectory("SUB", nullptr), 0);
  EXPECT_EQ(Listing(Archive), (std::vector<std::string>{"deeper", "mid.txt"}));
  EXPECT_STREQ(Archive.GetCurrentDirectory()->Name.GetText(), "sub");
  // Offsets count from the start of the subdirectory's record contents.
  EXPECT_EQ(ReadEntry("mid.txt"), "middle");
  ASSERT_EQ(Archive.DescendDirectory("deeper", nullptr), 0);
  EXPECT_EQ(ReadEntry("low.txt"), "bottom");
  EXPECT_EQ(Archive.AscendDirectory(), 0);
  EXPECT_EQ(Archive.AscendDirectory(), 0);
  EXPECT_EQ(Listing(Archive), root);
  EXPECT_EQ(ReadEntry("top.txt"), "top");
  EXPECT_EQ(Archive.AscendDirectory(), 1);  // nothing above the root
  EXPECT_EQ(Listing(Archive), root);
}

TEST_F(ArchiveOnBytes, SubdirectoryWithoutDirEntryKeepsThePreviousLevel) {
  FixtureEntry broken = FixtureEntry::Dir("broken", {FixtureEntry::File("f", Text("x"))});
  broken.OmitDirEntry = true;
  Open({broken, FixtureEntry::File("z", Text("still here"))});
  EXPECT_EQ(Archive.DescendDirectory("broken", nullptr), 1);
  EXPECT_EQ(Listing(Archive), (std::vector<std::string>{"broken", "z"}));
  EXPECT_EQ(ReadEntry("z"), "still here");
  EXPECT_EQ(Archive.AscendDirectory(), 1);
}

TEST_F(ArchiveOnBytes, DirectoryOffsetOutsideTheLevelFails) {
  Bytes bytes = kura::test::Archive({FixtureEntry::Dir("d", {}), FixtureEntry::File("f", Text("ok"))});
  // Point "d" (the first stored entry) far behind the end: offset field at
  // 64 + 16 + 4 + 16.
  bytes[64 + 16 + 4 + 16 + 4] = 0x7F;
  ASSERT_EQ(OpenBytes(bytes), 0);
  EXPECT_EQ(Archive.DescendDirectory("d", nullptr), 1);
  EXPECT_EQ(ReadEntry("f"), "ok");
}

TEST_F(ArchiveOnBytes, OffsetsBeyondAnySeekAreNotFound) {
  // Offsets with the top bit set lie far behind the level: they must not
  // wrap around to a record near its start (the directory record itself).
  for (std::uint8_t top : {std::uint8_t(0x80), std::uint8_t(0xFF)}) {
    Bytes bytes = kura::test::Archive({FixtureEntry::Dir("d", {}), FixtureEntry::File("e", Text("data")),
                                       FixtureEntry::File("f", Text("ok"))});
    // The offset fields of the first two stored entries ("d", then "e").
    const std::size_t first = 64 + 16 + 4 + 16;
    const std::size_t second = first + (36 - 16) + 4 + 2 + 16;
    for (std::size_t at : {first, second}) {
      for (int i = 0; i < 8; ++i) bytes[at + i] = i == 7 ? top : 0xF0;
    }
    ASSERT_EQ(OpenBytes(bytes), 0);
    EXPECT_EQ(Archive.DescendDirectory("d", nullptr), 1) << int(top);
    EXPECT_EQ(Archive.OpenFile("e", nullptr, 1), 1) << int(top);
    EXPECT_EQ(Archive.OpenFile("e", nullptr, 0), 1) << int(top);
    EXPECT_EQ(Archive.OpenRelativeFile(u"e", 0), nullptr) << int(top);
    EXPECT_EQ(ReadEntry("f"), "ok");
  }
}

Bytes ArchiveWithDirectory(const Bytes& dirContents) {
  kura::test::HeaderFields fields;
  return kura::test::Concat({kura::test::ContainerHeader(fields), kura::test::Record("DirEntry", dirContents)});
}

// Every entry of a level has a record of its own, after the level's
// directory record and apart from the others': entries that share a
// record, or whose record lies inside another one, would expand the same
// bytes more than once in a walk or give one entry's bytes as another's.
// Such entries fail to open (or to be entered); the rest of the level
// stays readable.
TEST_F(ArchiveOnBytes, EntriesWithoutARecordOfTheirOwnAreRefused) {
  struct Case {
    const char* Name;
    std::vector<FixtureEntry> Entries;
    std::vector<const char*> Refused;
  };
  // Every level ends with an entry of its own, which stays readable.
  const FixtureEntry Last = FixtureEntry::File("zz", Text("last"));
  std::vector<Case> cases;
  {
    FixtureEntry second = FixtureEntry::File("b", {});
    second.RecordOf = 0;
    second.HasLength = true;
    second.Length = 4;
    cases.push_back({"two files, one record", {FixtureEntry::File("a", Text("data")), second}, {"a", "b"}});
  }
  {
    FixtureEntry second = FixtureEntry::Dir("d2", {});
    second.RecordOf = 0;
    cases.push_back(
        {"two directories, one record", {FixtureEntry::Dir("d1", {FixtureEntry::File("x", Text("x"))}), second}, {"d1", "d2"}});
  }
  {
    const std::vector<FixtureEntry> sub = {FixtureEntry::File("x", Text("x"))};
    FixtureEntry file = FixtureEntry::File("f", {});
    file.RecordOf = 0;
    file.HasLength = true;
    file.Length = kura::test::Level(sub).size();  // what the directory's record holds
    cases.push_back({"a file on a directory's record", {FixtureEntry::Dir("d", sub), file}, {"d", "f"}});
  }
  {
    FixtureEntry file = FixtureEntry::File("f", Text("own"));
    file.HasOffset = true;
    file.Offset = 0;  // the level's directory record
    std::vector<FixtureEntry> entries = {file, FixtureEntry::File("ok", Text("ok"))};
    entries[0].HasLength = true;
    entries[0].Length = kura::test::DirectoryContents(entries, {}).size();
    cases.push_back({"a file on the directory record", entries, {"f"}});
  }
  {
    // "inner" points into the data of "outer", where a record is stored.
    std::vector<FixtureEntry> entries = {FixtureEntry::File("outer", kura::test::Record("filedata", Text("inner"))),
                                         FixtureEntry::File("inner", {}), FixtureEntry::File("ok", Text("ok"))};
    entries[1].RecordOf = 0;
    entries[1].HasOffset = true;
    std::vector<FixtureEntry> level = entries;  // as the level is stored, with "zz"
    level.push_back(Last);
    entries[1].Offset = 16 + kura::test::DirectoryContents(level, {}).size() + 16;
    entries[1].HasLength = true;
    entries[1].Length = 5;
    cases.push_back({"a file inside another's record", entries, {"outer", "inner"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<FixtureEntry> entries = c.Entries;
    entries.push_back(Last);
    Open(entries);
    const std::vector<std::string> listing = Listing(Archive);
    for (const char* name : c.Refused) {
      SCOPED_TRACE(name);
      const EKURAArchive::EFileEntry* entry = Archive.FindFile(name);
      ASSERT_NE(entry, nullptr);
      if (entry->IsDirectory()) {
        EXPECT_EQ(Archive.DescendInto(*entry), StatusCode::Damaged);
        EXPECT_EQ(Archive.DescendDirectory(name, nullptr), 1);
      } else {
        EXPECT_EQ(Archive.OpenEntry(*entry, nullptr, 1), StatusCode::Damaged);
        EXPECT_EQ(Archive.OpenFile(name, nullptr, 0), 1);
      }
      EXPECT_EQ(Listing(Archive), listing);
    }
    EXPECT_EQ(ReadEntry("zz"), "last");
  }
}

TEST_F(ArchiveOnBytes, InconsistentDirectoriesAreRefused) {
  Bytes good = kura::test::DirectoryContents({FixtureEntry::File("name", Text("data"))}, {100});
  struct Case {
    std::string Name;
    Bytes Dir;
  };
  std::vector<Case> cases;
  cases.push_back({"no count", Bytes{1, 0}});
  Bytes many = good;
  many[0] = 0xFF;
  many[1] = 0xFF;
  many[2] = 0xFF;
  many[3] = 0xFF;
  cases.push_back({"count beyond the record", many});
  Bytes two = good;
  two[0] = 2;
  cases.push_back({"second entry missing", two});
  for (std::size_t cut : {std::size_t(4 + 10), std::size_t(4 + 36), good.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut))});
  }
  Bytes extra = good;
  extra[4 + 32] = 0xF0;  // extra length
  cases.push_back({"extra length past the end", extra});
  Bytes name = good;
  name[4 + 36 + 3] = 0x7F;  // name length
  cases.push_back({"name length past the end", name});
  for (const Case& c : cases) {
    auto file = kura::test::MemoryFile(ArchiveWithDirectory(c.Dir));
    EKURAArchive archive;
    EXPECT_EQ(archive.Open(file.get(), nullptr), 1) << c.Name;
  }
  // A record length larger than the file does not open the door either.
  Bytes lying = kura::test::Concat({kura::test::ContainerHeader({}), kura::test::RecordWithLength("DirEntry", 1u << 30, many)});
  EXPECT_EQ(OpenBytes(lying), 1);
}

TEST_F(ArchiveOnBytes, FirstRecordMustBeADirectory) {
  Bytes bytes = kura::test::Concat({kura::test::ContainerHeader({}), kura::test::Record("filedata", Bytes(40, 0))});
  EXPECT_EQ(OpenBytes(bytes), 1);
  EXPECT_EQ(OpenBytes(kura::test::ContainerHeader({})), 1);
}

// --- Entry streams -------------------------------------------------------

TEST_F(ArchiveOnBytes, RawEntriesOfEdgeSizes) {
  const std::size_t sizes[] = {0, 100, 65536, 65537};
  std::vector<FixtureEntry> entries;
  for (std::size_t size : sizes) entries.push_back(FixtureEntry::File("f" + std::to_string(size), kura::test::Pattern(size, std::uint32_t(size))));
  Open(entries);
  for (std::size_t size : sizes) {
    std::string name = "f" + std::to_string(size);
    ASSERT_EQ(Archive.OpenFile(name.c_str(), nullptr, 1), 0) << name;
    EXPECT_TRUE(Archive.HasOpenEntry());
    EXPECT_EQ(Archive.GetLargeLength(), size);
    Bytes got;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      std::uint32_t n = Archive.Read(buffer.data(), std::uint32_t(buffer.size()));
      if (n == 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      EXPECT_EQ(Archive.GetLargePosition(), got.size());
    }
    EXPECT_EQ(got, kura::test::Pattern(size, std::uint32_t(size))) << name;
    EXPECT_EQ(Archive.CloseFile(), 0);
    EXPECT_FALSE(Archive.HasOpenEntry());
  }
}

TEST_F(ArchiveOnBytes, OpeningRefusals) {
  FixtureEntry encoded = FixtureEntry::File("odd", Text("data"));
  encoded.EncodeType = 0x00000010;
  Open({FixtureEntry::Dir("dir", {}), encoded, FixtureEntry::File("plain", Text("plain"))});
  EXPECT_EQ(Archive.OpenFile("dir", nullptr, 1), 1);
  EXPECT_EQ(Archive.OpenFile("missing", nullptr, 1), 1);
  EXPECT_EQ(Archive.OpenFile("odd", nullptr, 1), 1);
  EXPECT_FALSE(Archive.HasOpenEntry());
  EXPECT_EQ(ReadEntry("PLAIN"), "plain");
  EXPECT_EQ(Archive.CloseFile(), 0);  // nothing open
}

TEST_F(ArchiveOnBytes, SecondOpenClosesTheFirst) {
  Open({FixtureEntry::File("one", Text("first")), FixtureEntry::File("two", Text("second"))});
  ASSERT_EQ(Archive.OpenFile("one", nullptr, 1), 0);
  char buffer[3];
  Archive.Read(buffer, 3);
  ASSERT_EQ(Archive.OpenFile("two", nullptr, 1), 0);
  EXPECT_EQ(Archive.GetLargeLength(), 6u);
  char all[16];
  EXPECT_EQ(std::string(all, Archive.Read(all, sizeof all)), "second");
  // Directory moves close the entry too.
  EXPECT_EQ(Archive.AscendDirectory(), 1);
  EXPECT_FALSE(Archive.HasOpenEntry());
}

TEST_F(ArchiveOnBytes, SeekingAnOpenEntry) {
  Open({FixtureEntry::File("e", Text("0123456789"))});
  ASSERT_EQ(Archive.OpenFile("e", nullptr, 1), 0);
  char buffer[16];
  ASSERT_EQ(Archive.Read(buffer, 4), 4u);
  EXPECT_EQ(Archive.SeekLarge(0, 0), 0u);
  EXPECT_EQ(std::string(buffer, Archive.Read(buffer, sizeof buffer)), "0123456789");
  EXPECT_EQ(Archive.Seek(-3, 2), 7u);
  EXPECT_EQ(Archive.GetPosition(), 7u);
  EXPECT_EQ(std::string(buffer, Archive.Read(buffer, sizeof buffer)), "789");
}

TEST_F(ArchiveOnBytes, ShortRecordShowsAsShortRead) {
  FixtureEntry e = FixtureEntry::File("short", Text("abc"));
  e.HasLength = true;
  e.Length = 10;
  Open({e});
  ASSERT_EQ(Archive.OpenFile("short", nullptr, 1), 0);
  EXPECT_EQ(Archive.GetLargeLength(), 10u);
  char buffer[16];
  EXPECT_EQ(Archive.Read(buffer, 10), 3u);
}

// A stored entry's bytes are its whole record: a record that holds more
// than the entry's length is damaged, whichever way the entry is opened.
TEST_F(ArchiveOnBytes, StoredRecordHoldingMoreThanTheEntryIsDamaged) {
  FixtureEntry cut = FixtureEntry::File("cut", Text("abcdef"));
  cut.HasLength = true;
  cut.Length = 3;
  Open({cut, FixtureEntry::File("next", Text("next"))});
  EXPECT_EQ(Archive.OpenFile("cut", nullptr, 1), 1);
  EXPECT_EQ(Archive.OpenFile("cut", nullptr, 0), 1);
  const EKURAArchive::EFileEntry* entry = Archive.FindFile("cut");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Archive.OpenEntry(*entry, nullptr, 1), StatusCode::Damaged);
  EXPECT_FALSE(Archive.HasOpenEntry());
  EXPECT_EQ(ReadEntry("next"), "next");
}

TEST_F(ArchiveOnBytes, DuplicateOfAnOpenEntryReadsItsRecord) {
  Open({FixtureEntry::File("e", Text("0123456789"))});
  ASSERT_EQ(Archive.OpenFile("e", nullptr, 1), 0);
  char buffer[16];
  Archive.Read(buffer, 2);
  std::unique_ptr<OSLFileObject> copy(Archive.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(buffer, copy->Read(buffer, sizeof buffer)), "23456789");
  EXPECT_EQ(std::string(buffer, Archive.Read(buffer, 3)), "234");
}

TEST_F(ArchiveOnBytes, OpenRelativeFileGivesTheStoredRecord) {
  Open({FixtureEntry::File("a.bin", Text("alpha")), FixtureEntry::File("b.bin", Text("beta"))});
  ASSERT_EQ(Archive.OpenFile("a.bin", nullptr, 1), 0);
  std::unique_ptr<OSLFileObject> relative(Archive.OpenRelativeFile(u"B.BIN", 0));
  ASSERT_NE(relative, nullptr);
  char buffer[16];
  EXPECT_EQ(std::string(buffer, relative->Read(buffer, sizeof buffer)), "beta");
  EXPECT_EQ(Archive.OpenRelativeFile(u"c.bin", 0), nullptr);
  EXPECT_EQ(std::string(buffer, Archive.Read(buffer, sizeof buffer)), "alpha");
  EXPECT_EQ(Archive.OnProgress(1, 2), 0);
}

}  // namespace

namespace {

// An entry copied out of an archive on disk, by the system's copy or
// piece by piece, is exactly the entry's record.
TEST(ArchiveCopy, CopiesAnEntryOnlyAsFarAsItsRecord) {
  kura::test::ScratchDirectory dir;
  FixtureEntry shortEntry = FixtureEntry::File("short", Text("abc"));
  shortEntry.HasLength = true;
  shortEntry.Length = 10;
  const Bytes bytes = kura::test::Archive({FixtureEntry::File("a", kura::test::Pattern(70000, 3)), shortEntry,
                                           FixtureEntry::File("z", Text("after"))});
  kura::test::WriteBytes(dir / "a.kar", bytes);
  ERawFile file;
  ASSERT_EQ(file.Open((dir / "a.kar").c_str(), modeRead | shareRead), 0);
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(&file, nullptr), 0);
  struct Case {
    const char* name;
    std::uint64_t ask;
    Bytes expected;
  } cases[] = {
      {"a", 70000, kura::test::Pattern(70000, 3)},
      {"a", 100000, kura::test::Pattern(70000, 3)},
      {"short", 10, Text("abc")},
      {"z", 2, Text("af")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " asking " + std::to_string(c.ask));
    const std::string out = dir / ("out" + std::to_string(n++));
    ERawFile target;
    ASSERT_EQ(target.CreateNew(out.c_str()), 0);
    ASSERT_EQ(archive.OpenFile(c.name, nullptr, 1), 0);
    std::uint8_t buffer[1000];
    EXPECT_EQ(archive.CopyTo(target, c.ask, buffer, sizeof buffer), c.expected.size());
    EXPECT_EQ(archive.GetLargePosition(), c.expected.size());
    EXPECT_EQ(archive.CloseFile(), 0);
    target.Close();
    EXPECT_EQ(kura::test::ReadBytes(out), c.expected);

    // The same through a file object of another kind.
    EMemoryFile memory;
    memory.Create(0);
    ASSERT_EQ(archive.OpenFile(c.name, nullptr, 1), 0);
    EXPECT_EQ(archive.CopyTo(memory, c.ask, buffer, sizeof buffer), c.expected.size());
    archive.CloseFile();
    EXPECT_EQ(Bytes(memory.GetData(), memory.GetData() + memory.GetLength()), c.expected);
  }
}

}  // namespace
