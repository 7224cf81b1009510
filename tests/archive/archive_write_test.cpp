// Archives written by the library, compared byte for byte.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/memory_file.h"
#include "support/archive_builder.h"

using kura::test::Bytes;
using kura::test::ByteWriter;
using kura::test::FixtureEntry;

namespace {

const std::uint8_t Time[8] = {5, 4, 3, 2, 15, 12, 0xEA, 0x07};

// Builds a list entry with the shared timestamp, the directory attribute when asked, and the given
// encode type, which is raw unless a test chooses another.
std::unique_ptr<EKURAArchive::EFileEntry> Entry(const std::string& name, bool directory,
                                                std::uint32_t encodeType = EncodeRaw) {
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName(name.data(), std::uint32_t(name.size()));
  entry->Attribute = directory ? AttributeDirectory : 0;
  entry->EncodeType = encodeType;
  std::memcpy(entry->FileTime, Time, sizeof Time);
  return entry;
}

// A failed ASSERT_TRUE here only leaves this helper, so callers carry on with a partly filled
// list.
void FillList(EKURAArchive::EFileList& list, const std::vector<FixtureEntry>& entries) {
  for (const FixtureEntry& e : entries) {
    ASSERT_TRUE(list.InsertSorted(e.Name.c_str(), Entry(e.Name, e.Directory)));
  }
}

// Writes one level the way a packer does: entries in listing order, depth
// first.
void WriteLevel(EKURAArchive& archive, const std::vector<FixtureEntry>& sorted) {
  for (const FixtureEntry& e : sorted) {
    if (e.Directory) {
      EKURAArchive::EFileList children;
      FillList(children, e.Children);
      // The children's list is handed over before any child is written, and every descent is
      // paired with an AscendDirectory once the subtree is done.
      ASSERT_EQ(archive.DescendDirectory(e.Name.c_str(), &children), 0);
      WriteLevel(archive, e.Children);
      ASSERT_EQ(archive.AscendDirectory(), 0);
    } else {
      ASSERT_EQ(archive.OpenFile(e.Name.c_str(), nullptr, 1), 0);
      // Empty files get no Write call at all, only an open and a close.
      if (!e.Data.empty()) {
        ASSERT_EQ(archive.Write(e.Data.data(), std::uint32_t(e.Data.size())), e.Data.size());
      }
      ASSERT_EQ(archive.CloseFile(), 0);
    }
  }
}

// File and Dir stamp the same timestamp as Entry, so the independent builder lays out the same
// time bytes as the writer.
FixtureEntry File(const std::string& name, const Bytes& data) {
  FixtureEntry e = FixtureEntry::File(name, data);
  std::memcpy(e.Time, Time, sizeof Time);
  return e;
}

FixtureEntry Dir(const std::string& name, const std::vector<FixtureEntry>& children) {
  FixtureEntry e = FixtureEntry::Dir(name, children);
  std::memcpy(e.Time, Time, sizeof Time);
  return e;
}

// The root list passed to Open describes the top level up front. Close comes before the contents
// are read, and EXPECT rather than ASSERT still lets the bytes be returned for comparison.
Bytes WriteArchive(const std::vector<FixtureEntry>& sorted) {
  auto file = kura::test::MemoryFile({});
  EKURAArchive archive;
  EKURAArchive::EFileList root;
  FillList(root, sorted);
  EXPECT_EQ(archive.Open(file.get(), &root), 0);
  WriteLevel(archive, sorted);
  archive.Close();
  EXPECT_FALSE(archive.HasWriteFailed());
  return kura::test::FileContents(*file);
}

TEST(ArchiveWriteTest, OneFileByteForByte) {
  Bytes written = WriteArchive({File("a", {'x', 'y', 'z'})});
  ByteWriter expected;
  // Header layout by offset: "Oklan", 0x1A and two zeros fill 0 to 7, the file id is at 8, a zero
  // reserved word at 12, the description at 16, and zeros pad up to 48, where the top-level
  // record's id and length begin.
  expected.Text("Oklan").U8(0x1A).U8(0).U8(0).U32(0x02000400).U32(0).Text("EKURA-Archive file").Raw(Bytes(14, 0));
  expected.U64(0).U64(81);  // top-level record: zero id, 62 + 19 bytes
  // 46 is the 4-byte entry count plus one 42-byte entry (8 + 4 + 4 + 8 + 8 + 4 + 4 + 1 + 1).
  expected.Text("DirEntry").U64(46).U32(1);
  // The name length 2 counts the terminating zero. The 62 matches the DirEntry record's whole size
  // (16 + 46), the offset at which the filedata record follows it.
  expected.U64(3).U32(0x01000000).U32(0).U64(62).Raw(Time, 8).U32(0).U32(2).Text("a").U8(0);
  expected.Text("filedata").U64(3).Text("xyz");
  EXPECT_EQ(written, expected.Get());
}

TEST(ArchiveWriteTest, NestedTreeMatchesTheFormat) {
  // Sorted as CompareNoCase orders them, so that the independent builder
  // lays out the same bytes.
  std::vector<FixtureEntry> tree = {
      Dir("A", {File("x", {}), Dir("y", {File("z", kura::test::Pattern(70000))})}),
      File("b.txt", {'h', 'e', 'l', 'l', 'o'}),
      Dir("empty", {}),
      File("日本.txt", {'j', 'p'}),
  };
  EXPECT_EQ(WriteArchive(tree), kura::test::Archive(tree));
}

// The lookups use different letter case than the stored names, so the reader's name matching
// ignores case. The buffer is larger than the file, and it is cut down to what Read returned.
TEST(ArchiveWriteTest, WrittenArchiveReadsBack) {
  std::vector<FixtureEntry> tree = {Dir("Sub", {File("inner.bin", kura::test::Pattern(1000))}), File("top", {'t'})};
  auto file = kura::test::MemoryFile(WriteArchive(tree));
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  ASSERT_EQ(archive.DescendDirectory("sub", nullptr), 0);
  ASSERT_EQ(archive.OpenFile("INNER.BIN", nullptr, 1), 0);
  Bytes got(2000);
  got.resize(archive.Read(got.data(), 2000));
  EXPECT_EQ(got, kura::test::Pattern(1000));
}

TEST(ArchiveWriteTest, EqualNamesOfOneLevelAreRefused) {
  auto file = kura::test::MemoryFile({});
  EKURAArchive archive;
  EKURAArchive::EFileList root;
  FillList(root, {File("readme", {}), File("README", {})});
  // Names that differ only in case collide, and Open refuses the list with 1.
  EXPECT_EQ(archive.Open(file.get(), &root), 1);

  // The same inside a subdirectory.
  EKURAArchive::EFileList top;
  FillList(top, {Dir("d", {})});
  // The same archive object is opened again for the second part.
  ASSERT_EQ(archive.Open(file.get(), &top), 0);
  EKURAArchive::EFileList children;
  FillList(children, {File("x", {}), File("X", {})});
  EXPECT_EQ(archive.DescendDirectory("d", &children), 1);
}

TEST(ArchiveWriteTest, NameTheCodePageCannotHoldIsRefused) {
  auto file = kura::test::MemoryFile({});
  EKURAArchive archive;
  EKURAArchive::EFileList root;
  // Not text in the (UTF-8) code page: it would be stored altered.
  FillList(root, {File("bad\xFFname", {})});
  EXPECT_EQ(archive.Open(file.get(), &root), 1);
}

// No file data is written. Leaving the inner scope ends the writing archive before the file is
// rewound and read back, and the Crypt32 entry is found with eight zero bytes of extra data.
TEST(ArchiveWriteTest, CrcCheckedTypesGetRoomForTheirChecks) {
  auto file = kura::test::MemoryFile({});
  {
    EKURAArchive archive;
    EKURAArchive::EFileList root;
    ASSERT_TRUE(root.InsertSorted("c", Entry("c", false, EncodeCrypt32)));
    ASSERT_EQ(archive.Open(file.get(), &root), 0);
  }
  file->Seek(0, 0);
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  const EKURAArchive::EFileEntry* entry = archive.FindFile("c");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->ExtraLength, 8u);
  EXPECT_EQ(Bytes(entry->ExtraData.get(), entry->ExtraData.get() + 8), Bytes(8, 0));
  EXPECT_EQ(entry->EncodeType, EncodeCrypt32);
}

TEST(ArchiveWriteTest, UnknownEncodeTypesCannotBeWritten) {
  auto file = kura::test::MemoryFile({});
  EKURAArchive archive;
  EKURAArchive::EFileList root;
  // Open accepts the unknown encode type in the listing; only OpenFile refuses it, and it leaves
  // no entry open.
  ASSERT_TRUE(root.InsertSorted("v", Entry("v", false, 0x00000010)));
  ASSERT_EQ(archive.Open(file.get(), &root), 0);
  EXPECT_EQ(archive.OpenFile("v", nullptr, 1), 1);
  EXPECT_FALSE(archive.HasOpenEntry());
}

}  // namespace
