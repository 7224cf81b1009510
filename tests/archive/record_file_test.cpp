/*
 * Tests the record container ERCFile. It starts with a 64-byte header made by SetFileHeader and
 * checked on Open, followed by nested records, each with an 8-byte id and an 8-byte little-endian
 * length, and the top-level id and length occupy header offsets 48 and 56. In write mode
 * DescendRecord writes a record header, and the lengths are final once records are ascended and
 * the container is closed. In read mode DescendRecord finds a child by id, or takes the next one
 * when given nullptr, skipping siblings, and reads and seeks stay within the current record.
 * Header failures are refused with an exact trace message, and a refused descent leaves the record
 * stack unchanged.
 */
#include "archive/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "support/archive_builder.h"

using kura::test::Bytes;
using kura::test::ByteWriter;

namespace {

// Trace texts are compared exactly, trailing newline included, against what the container writes
// on each kind of header failure.
const std::string BadHeaderMessage = "不正なファイルヘッダです。\n";
const std::string ReadFailedMessage = "ファイルヘッダの読み込みに失敗しました。\n";
const std::string WriteFailedMessage = "ファイルヘッダの書き出しに失敗しました。\n";

// The header comes from the test builder, not from SetFileHeader, so the writer and the builder
// are checked against each other.
Bytes ValidHeader(std::uint32_t fileId = ArchiveFileId) {
  kura::test::HeaderFields fields;
  fields.FileId = fileId;
  return kura::test::ContainerHeader(fields);
}

// Little-endian: the loop starts at the highest byte, so bytes 28, 0, 0, ... read as 28.
std::uint64_t Load64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// A memory file that accepts only `Budget` more bytes.
class ShortWriteFile : public EMemoryFile {
public:
  // Budget counts the bytes still accepted, across every call.
  explicit ShortWriteFile(std::uint32_t budget) : Budget(budget) { Create(0); }
  // A write is clipped to what remains. Once the budget is zero the base class is not called and 0
  // is returned; with a budget of 63, a 64-byte header write gets 63.
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    std::uint32_t n = count < Budget ? count : Budget;
    Budget -= n;
    return n ? EMemoryFile::Write(buffer, n) : 0;
  }
  std::uint32_t Budget;
};

TEST(SetFileHeaderTest, ArchiveIdWithoutDescription) {
  ERCFileHeader header;
  // Filling with 0xCC makes any byte SetFileHeader leaves untouched show up in the comparison.
  std::memset(header.Bytes, 0xCC, sizeof header.Bytes);
  SetFileHeader(&header, ArchiveFileId, nullptr);
  Bytes expected = ByteWriter().Text("Oklan").U8(0x1A).U8(0).U8(0).U32(0x02000400).U32(0).Text("EKURA-Archive file").Get();
  expected.resize(64, 0);
  EXPECT_EQ(Bytes(header.Bytes, header.Bytes + 64), expected);
}

TEST(SetFileHeaderTest, DescriptionsByIdAndLength) {
  struct Case {
    std::uint32_t Id;
    const char* Description;
    std::string Stored;  // bytes from offset 16 up to the first zero
  };
  const std::string fifty(50, 'x');
  const Case cases[] = {
      {0x12345678, nullptr, "undefined ERC file"},
      {ArchiveFileId, "mine", "mine"},
      {ArchiveFileId, fifty.c_str(), std::string(41, 'x')},  // at most 41 bytes, zeros through 63
  };
  for (const Case& c : cases) {
    ERCFileHeader header;
    std::memset(header.Bytes, 0xCC, sizeof header.Bytes);
    SetFileHeader(&header, c.Id, c.Description);
    // An unknown id is still stored as given and gets a generic description.
    EXPECT_EQ(header.GetFileId(), c.Id);
    std::string stored(reinterpret_cast<const char*>(header.Bytes + 16), c.Stored.size());
    EXPECT_EQ(stored, c.Stored);
    for (std::size_t i = 16 + c.Stored.size(); i < 64; ++i) EXPECT_EQ(header.Bytes[i], 0) << "byte " << i;
  }
}

TEST(RecordFileWriteTest, OneRecordOfTwelveBytes) {
  auto file = kura::test::MemoryFile({});
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), &header), 0);
  EXPECT_TRUE(container.IsWriteMode());
  ASSERT_EQ(container.DescendRecord("DirEntry"), 0);
  ASSERT_EQ(container.Write("0123456789ab", 12), 12u);
  EXPECT_EQ(container.AscendRecord(), 0);
  container.Close();

  Bytes bytes = kura::test::FileContents(*file);
  // 64 header bytes, a 16-byte record header and 12 bytes of data.
  ASSERT_EQ(bytes.size(), 64u + 16 + 12);
  EXPECT_EQ(Load64(bytes, 48), 0u);
  // The top-level length is the one record: 16 + 12 = 28.
  EXPECT_EQ(Load64(bytes, 56), 28u);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 72), "DirEntry");
  EXPECT_EQ(Load64(bytes, 72), 12u);
  EXPECT_EQ(std::string(bytes.begin() + 80, bytes.end()), "0123456789ab");
  EXPECT_FALSE(container.HasWriteFailed());
}

TEST(RecordFileWriteTest, NestedRecordsGetTheirFinalLengths) {
  auto file = kura::test::MemoryFile({});
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), &header), 0);
  ASSERT_EQ(container.DescendRecord("outer..."), 0);
  ASSERT_EQ(container.DescendRecord("inner..."), 0);
  container.Write("abc", 3);
  container.AscendRecord();
  container.Write("de", 2);
  // A seek back to the start keeps the extent reached.
  EXPECT_EQ(container.SeekLarge(0, 0), 0u);
  // At the outer level the contents are the inner record (16 + 3) plus "de" (2), or 21 bytes.
  EXPECT_EQ(container.GetLargeLength(), 21u);
  container.Close();

  Bytes expected = kura::test::Concat(
      {ValidHeader(), kura::test::Record("outer...", kura::test::Concat({kura::test::Record("inner...", {'a', 'b', 'c'}),
                                                                       Bytes{'d', 'e'}}))});
  // ValidHeader carries the builder's own top-level fields, so the expected id 0 and length 16 +
  // 21 = 37 are stamped over offsets 48 to 63.
  ByteWriter top;
  top.U64(0).U64(16 + 21);
  std::copy(top.Get().begin(), top.Get().end(), expected.begin() + 48);
  EXPECT_EQ(kura::test::FileContents(*file), expected);
}

TEST(RecordFileWriteTest, ShortHeaderWriteIsReported) {
  kura::test::TraceCapture trace;
  // A 63-byte budget cuts the header write one byte short.
  ShortWriteFile file(63);
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  ERCFile container;
  EXPECT_EQ(container.Open(&file, &header), 1);
  EXPECT_EQ(trace.Text(), WriteFailedMessage);
  EXPECT_FALSE(container.IsOpen());
}

TEST(RecordFileWriteTest, ShortRecordHeaderWriteFailsTheDescent) {
  // The header fits, but only 10 of the 16 record-header bytes do, so the descent fails and the
  // write failure is recorded.
  ShortWriteFile file(64 + 10);
  ERCFileHeader header;
  SetFileHeader(&header, ArchiveFileId, nullptr);
  ERCFile container;
  ASSERT_EQ(container.Open(&file, &header), 0);
  EXPECT_EQ(container.DescendRecord("DirEntry"), 1);
  EXPECT_TRUE(container.HasWriteFailed());
}

TEST(RecordFileReadTest, HeaderOnlyFileOpensEmpty) {
  auto file = kura::test::MemoryFile(ValidHeader());
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  EXPECT_EQ(container.GetLargeLength(), 0u);
  // A header-only file has no record to enter, even with nullptr.
  EXPECT_EQ(container.DescendRecord(nullptr), 1);
  EXPECT_FALSE(container.IsWriteMode());  // a created memory file, opened for reading
}

TEST(RecordFileReadTest, BadHeadersAreRefusedWithTheirMessage) {
  struct Case {
    std::string Name;
    Bytes File;
    std::string Message;
  };
  std::vector<Case> cases;
  Bytes reserved = ValidHeader();
  // The reserved word at offset 12 must be zero.
  reserved[12] = 1;
  cases.push_back({"reserved word 1", reserved, BadHeaderMessage});
  for (int i = 0; i < 8; ++i) {
    Bytes magic = ValidHeader();
    // Flipping bit 0x40 in each of the first eight bytes damages each magic byte in turn.
    magic[i] ^= 0x40;
    cases.push_back({"magic byte " + std::to_string(i), magic, BadHeaderMessage});
  }
  Bytes shortFile = ValidHeader();
  shortFile.resize(63);
  // A file one byte short of a header is a read failure, not a bad header, and is traced as such.
  cases.push_back({"63 bytes", shortFile, ReadFailedMessage});
  for (const Case& c : cases) {
    kura::test::TraceCapture trace;
    auto file = kura::test::MemoryFile(c.File);
    ERCFile container;
    EXPECT_EQ(container.Open(file.get(), nullptr), 1) << c.Name;
    EXPECT_EQ(trace.Text(), c.Message) << c.Name;
  }
}

TEST(RecordFileReadTest, OtherFileIdsOpen) {
  auto file = kura::test::MemoryFile(kura::test::Concat({ValidHeader(0x03000100), kura::test::Record("anything", {1})}));
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  EXPECT_EQ(container.GetHeader().GetFileId(), 0x03000100u);
  // Any file id opens; the top-level length is 16 + 1 = 17.
  EXPECT_EQ(container.GetLargeLength(), 17u);
}

TEST(RecordFileReadTest, DescendByIdSkipsSiblings) {
  auto file = kura::test::MemoryFile(kura::test::Concat({ValidHeader(), kura::test::Record("first...", Bytes(5, 1)),
                                                       kura::test::Record("second..", Bytes(300, 2)),
                                                       kura::test::Record("filedata", {'o', 'k'})}));
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  ASSERT_EQ(container.DescendRecord("filedata"), 0);
  EXPECT_TRUE(container.GetCurrentRecord()->HasId("filedata"));
  char buffer[8] = {};
  EXPECT_EQ(container.Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ok");
  container.AscendRecord();
  // After ascending from the last record, the position is the end of the top level.
  EXPECT_EQ(container.GetLargePosition(), container.GetLargeLength());

  container.SeekLarge(0, 0);
  // After rewinding, nullptr enters the first record.
  ASSERT_EQ(container.DescendRecord(nullptr), 0);
  EXPECT_TRUE(container.GetCurrentRecord()->HasId("first..."));
  EXPECT_EQ(container.GetLargeLength(), 5u);
}

TEST(RecordFileReadTest, MissingIdFailsWithoutChangingTheStack) {
  auto file = kura::test::MemoryFile(kura::test::Concat({ValidHeader(), kura::test::Record("first...", Bytes(5, 1))}));
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  const ERCRecordNode* top = container.GetCurrentRecord();
  EXPECT_EQ(container.DescendRecord("filedata"), 1);
  // The same node pointer shows no node was pushed or replaced.
  EXPECT_EQ(container.GetCurrentRecord(), top);
}

TEST(RecordFileReadTest, SiblingLongerThanItsParentIsNotSkipped) {
  // Lengths that would seek backwards (and revisit the same header) or past
  // the end of the enclosing record.
  for (std::uint64_t length : {~std::uint64_t(0), ~std::uint64_t(0) - 15, std::uint64_t(1000)}) {
    auto file = kura::test::MemoryFile(
        kura::test::Concat({ValidHeader(), kura::test::RecordWithLength("first...", length, Bytes(5, 1)),
                           kura::test::Record("filedata", {1})}));
    ERCFile container;
    ASSERT_EQ(container.Open(file.get(), nullptr), 0);
    EXPECT_EQ(container.DescendRecord("filedata"), 1) << length;
  }
}

TEST(RecordFileReadTest, AllOnesLengthRunsToTheEndOfTheFile) {
  auto file = kura::test::MemoryFile(
      kura::test::Concat({ValidHeader(), kura::test::RecordWithLength("filedata", ~std::uint64_t(0), Bytes(37, 7))}));
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  ASSERT_EQ(container.DescendRecord(nullptr), 0);
  // The all-ones length means the rest of the file: the 37 data bytes.
  EXPECT_EQ(container.GetLargeLength(), 37u);
}

class RecordOfTen : public ::testing::Test {
protected:
  void SetUp() override {
    // A 50-byte record follows, so any read or seek that crossed the end of filedata would show.
    File = kura::test::MemoryFile(kura::test::Concat({ValidHeader(), kura::test::Record("filedata", kura::test::Pattern(10)),
                                                    kura::test::Record("after...", Bytes(50, 9))}));
    ASSERT_EQ(Container.Open(File.get(), nullptr), 0);
    ASSERT_EQ(Container.DescendRecord("filedata"), 0);
  }
  std::unique_ptr<EMemoryFile> File;
  ERCFile Container;
};

TEST_F(RecordOfTen, ReadsStopAtTheRecordsEnd) {
  std::uint8_t buffer[100];
  EXPECT_EQ(Container.Read(buffer, 7), 7u);
  // Only the 3 bytes left of 10 come back, then 0.
  EXPECT_EQ(Container.Read(buffer, 100), 3u);
  EXPECT_EQ(Container.Read(buffer, 100), 0u);
  EXPECT_EQ(Container.GetLargePosition(), 10u);
}

TEST_F(RecordOfTen, SeeksStayInsideTheRecord) {
  struct Case {
    std::int64_t Offset;
    int Origin;
    std::uint64_t Expected;
  };
  // Origin 0 counts from the start, 1 from the current position and 2 from the end, clamped to 0
  // to 10: 10 - 4 = 6, then 20 clamps to 10, 3 + 2 = 5, and 5 - 100 clamps to 0.
  const Case cases[] = {{-4, 2, 6}, {20, 0, 10}, {3, 0, 3}, {2, 1, 5}, {-100, 1, 0}, {-1, 0, 0}, {5, 7, 5},
                       // Far forward is the end, not a wrapped sum that lands before the start.
                       {INT64_MAX, 1, 10}, {3, 0, 3}, {INT64_MAX, 2, 10}, {INT64_MAX - 1, 1, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(Container.SeekLarge(c.Offset, c.Origin), c.Expected) << c.Offset << "," << c.Origin;
    EXPECT_EQ(Container.GetLargePosition(), c.Expected);
  }
  // The 32-bit Seek agrees with SeekLarge.
  EXPECT_EQ(Container.Seek(-4, 2), 6u);
}

TEST_F(RecordOfTen, ReadModeWritesNeverExtendTheRecord) {
  Container.SeekLarge(8, 0);
  // From position 8 only 2 of the 4 bytes fit before the record ends, and the following record's
  // header stays intact.
  EXPECT_EQ(Container.Write("wxyz", 4), 2u);
  Container.AscendRecord();
  ASSERT_EQ(Container.DescendRecord(nullptr), 0);
  EXPECT_TRUE(Container.GetCurrentRecord()->HasId("after..."));
}

TEST_F(RecordOfTen, DuplicateReadsTheSameRecordIndependently) {
  std::uint8_t first[4];
  ASSERT_EQ(Container.Read(first, 4), 4u);
  // The copy takes over the position 4 and the record's bounds.
  std::unique_ptr<OSLFileObject> copy(Container.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "ERCFile");
  EXPECT_EQ(copy->GetLargePosition(), 4u);
  EXPECT_EQ(copy->GetLargeLength(), 10u);
  std::uint8_t rest[20];
  ASSERT_EQ(copy->Read(rest, 20), 6u);
  Bytes pattern = kura::test::Pattern(10);
  EXPECT_EQ(Bytes(rest, rest + 6), Bytes(pattern.begin() + 4, pattern.end()));
  // Reading the copy leaves the original's position unchanged.
  EXPECT_EQ(Container.GetLargePosition(), 4u);
}

TEST(RecordFileTest, ClosedContainerDoesNothing) {
  ERCFile container;
  char buffer[4];
  EXPECT_EQ(container.Read(buffer, 4), 0u);
  EXPECT_EQ(container.Write(buffer, 4), 0u);
  EXPECT_EQ(container.DescendRecord(nullptr), 1);
  // On a closed container every call is a no-op, but AscendRecord reports 0 while DescendRecord
  // reports 1.
  EXPECT_EQ(container.AscendRecord(), 0);
  EXPECT_EQ(container.Duplicate(), nullptr);
  container.Close();
  EXPECT_TRUE(container.IsKindOf(&OSLFileObject::ClassRecord));
}

}  // namespace

namespace {

// A record lies inside its parent: one whose length claims more than the
// parent holds (the file cut short, or a damaged length) is not entered,
// since its tail would be the bytes of other records or of none.
TEST(RecordFileReadTest, RecordReachingPastItsParentIsRefused) {
  struct Case {
    const char* Name;
    Bytes File;
    int Depth;  // records to enter before the one that reaches too far
  };
  // "inner..." claims 1000 bytes inside a 20-byte parent followed by more
  // data of the file.
  Bytes parent = kura::test::RecordWithLength("inner...", 1000, Bytes(4, 1));
  parent.resize(20, 2);
  Bytes whole = kura::test::Concat({ValidHeader(), kura::test::Record("filedata", Bytes(40, 5))});
  std::vector<Case> cases = {
      {"longer than its parent", kura::test::Concat({ValidHeader(), kura::test::Record("outer...", parent), Bytes(100, 3)}), 1},
  };
  // Cutting 1, 2, 3 or 39 bytes leaves filedata claiming 40 bytes with only 39, 38, 37 or 1
  // present.
  for (std::size_t cut : {1, 2, 3, 39}) {
    cases.push_back({"file cut short", Bytes(whole.begin(), whole.end() - std::ptrdiff_t(cut)), 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(c.File.size()) + " bytes");
    auto file = kura::test::MemoryFile(c.File);
    // The length is taken now so the test can show the refused descent did not grow the file.
    const std::uint32_t size = file->GetLength();
    ERCFile container;
    ASSERT_EQ(container.Open(file.get(), nullptr), 0);
    for (int i = 0; i < c.Depth; ++i) ASSERT_EQ(container.DescendRecord(nullptr), 0);
    const ERCRecordNode* before = container.GetCurrentRecord();
    EXPECT_EQ(container.DescendRecord(nullptr), 1);
    EXPECT_EQ(container.GetCurrentRecord(), before);
    // Nothing was written or lengthened underneath.
    EXPECT_EQ(file->GetLength(), size);
  }
  // Exactly the parent's rest is whole.
  auto exact = kura::test::MemoryFile(whole);
  ERCFile container;
  ASSERT_EQ(container.Open(exact.get(), nullptr), 0);
  ASSERT_EQ(container.DescendRecord(nullptr), 0);
  // With nothing cut, the 40 bytes exactly fill the rest, and the record is entered.
  EXPECT_EQ(container.GetLargeLength(), 40u);
}

// The length with every bit set runs to the end of the file, and no
// further than the record that holds it.
TEST(RecordFileReadTest, AllOnesLengthEndsWithItsParent) {
  // The all-ones inner record sits in a 20-byte parent followed by 100 more bytes, so running to
  // the end of the file would cross the parent.
  Bytes parent = kura::test::RecordWithLength("inner...", ~std::uint64_t(0), Bytes(4, 1));
  parent.resize(20, 2);
  auto file = kura::test::MemoryFile(
      kura::test::Concat({ValidHeader(), kura::test::Record("outer...", parent), Bytes(100, 3)}));
  ERCFile container;
  ASSERT_EQ(container.Open(file.get(), nullptr), 0);
  ASSERT_EQ(container.DescendRecord(nullptr), 0);
  ASSERT_EQ(container.DescendRecord(nullptr), 0);
  // Only the 4 bytes left in the parent belong to it.
  EXPECT_EQ(container.GetLargeLength(), 4u);
  std::uint8_t buffer[200];
  EXPECT_EQ(container.Read(buffer, sizeof buffer), 4u);
  // A seek to 500 clamps to 4, and the file stays 64 + 16 + 20 + 100 = 200 bytes long.
  EXPECT_EQ(container.SeekLarge(500, 0), 4u);
  // Seeking far must not lengthen a writable file underneath.
  EXPECT_EQ(file->GetLength(), 64u + 16 + 20 + 100);
}

}  // namespace
