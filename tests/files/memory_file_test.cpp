/*
 * Tests EMemoryFile, a growable in-memory file. Create allocates an initial capacity and makes the
 * file readable and writable. Writes extend the length, and grow the capacity by a paging rule
 * only when needed. Seeks clamp at 0 and, past the end, lengthen a writable file with zeros.
 * Release returns the file to its unopened state, where reads and writes move nothing.
 */
#include "files/memory_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(MemoryFile, CreateStartsAnEmptyWritableFile) {
  EMemoryFile file;
  EXPECT_EQ(file.GetAttributes(), 0u);
  EXPECT_EQ(file.Create(100), 0);
  // Create sets all three mode bits: 0x01 | 0x02 | 0x04 = 0x07.
  EXPECT_EQ(file.GetAttributes(), modeCreate | modeRead | modeWrite);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_EQ(file.GetCapacity(), 100u);
  // Release frees the buffer and clears the attributes, so GetData becomes null and GetAttributes
  // 0.
  file.Release();
  EXPECT_EQ(file.GetAttributes(), 0u);
  EXPECT_EQ(file.GetData(), nullptr);
  EXPECT_STREQ(file.GetClassName(), "EMemoryFile");
}

// Growth: new end + half the old capacity + the write, in whole 4 KiB pages.
TEST(MemoryFile, GrowthFigures) {
  // For {0, {1}}: end 1 + half of 0 + write 1 = 2, rounded up to 4,096. For {10, {4, 4, 4}}: ends
  // 4 and 8 fit in 10; the third write needs 12, so 12 + 5 + 4 = 21, which rounds up to 4,096.
  struct Case {
    std::uint32_t capacity;
    std::vector<std::uint32_t> writes;
    std::uint32_t finalCapacity;
  } cases[] = {
      {0, {1}, 4096},
      {0, {5000}, 12288},        // 5,000 + 0 + 5,000 + 0xFFF, low 12 bits cleared
      {4096, {4096}, 4096},      // fits exactly: no growth
      {4096, {4096, 1}, 8192},   // 4,097 + 2,048 + 1 -> 6,146 -> 8,192
      {10, {4, 4, 4}, 4096},     // 12 + 5 + 4
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    file.Create(c.capacity);
    std::uint32_t total = 0;
    for (std::uint32_t n : c.writes) {
      std::vector<unsigned char> data(n, 0x5A);
      EXPECT_EQ(file.Write(data.data(), n), n);
      total += n;
    }
    EXPECT_EQ(file.GetCapacity(), c.finalCapacity) << "from capacity " << c.capacity;
    EXPECT_EQ(file.GetLength(), total);
    EXPECT_EQ(file.GetPosition(), total);
  }
}

TEST(MemoryFile, ReadsAndSeeks) {
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(file.Write("0123456789", 10), 10u);
  char buffer[16] = {};
  // Write left the position at 10, the end, so nothing can be read before a seek.
  EXPECT_EQ(file.Read(buffer, 4), 0u);  // at the end
  struct Step {
    std::int32_t offset;
    int origin;
    std::uint32_t position;
  } steps[] = {
      {-5, seekBegin, 0}, {4, seekBegin, 4}, {2, seekCurrent, 6}, {-3, seekEnd, 7},
      {-100, seekCurrent, 0}, {3, 7, 0},  // an unknown origin leaves the position
  };
  for (const Step& s : steps) EXPECT_EQ(file.Seek(s.offset, s.origin), s.position) << s.offset << "/" << s.origin;

  EXPECT_EQ(file.Seek(6, seekBegin), 6u);
  EXPECT_EQ(file.Read(buffer, 16), 4u);  // clipped at the length
  EXPECT_EQ(std::string(buffer, 4), "6789");

  EXPECT_EQ(file.Seek(3, seekBegin), 3u);
  // Returns 0 here, where the base default returns 1, and cuts the length to the position, 3.
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 3u);
  EXPECT_EQ(file.Seek(0, seekEnd), 3u);
}

TEST(MemoryFile, SeekPastTheEndLengthensWithZeros) {
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(file.Write("abcdef", 6), 6u);
  file.Seek(2, seekBegin);
  file.SetEndOfFile();  // "cdef" stays in the buffer behind the end
  // Seeking to 6 lengthens the file again, and bytes 2 to 5 must read as zero, not as the stale
  // "cdef".
  EXPECT_EQ(file.Seek(6, seekBegin), 6u);
  EXPECT_EQ(file.GetLength(), 6u);
  file.Seek(0, seekBegin);
  char buffer[6];
  ASSERT_EQ(file.Read(buffer, 6), 6u);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0\0", 6));

  // Beyond the capacity: the buffer grows before the bytes are read.
  const std::uint32_t far = file.GetCapacity() + 10000;
  EXPECT_EQ(file.Seek(static_cast<std::int32_t>(far), seekBegin), far);
  EXPECT_EQ(file.GetLength(), far);
  EXPECT_EQ(file.Seek(-3, seekEnd), far - 3);
  std::vector<unsigned char> tail(8, 0xFF);
  EXPECT_EQ(file.Read(tail.data(), 8), 3u);
  EXPECT_EQ(tail[0] | tail[1] | tail[2], 0);
  EXPECT_GE(file.GetCapacity(), far);

  // And before a write there.
  EMemoryFile other;
  other.Create(0);
  // Seeking to 20,000 lengthens the file, so the 'z' lands at offset 20,000 and the byte before it
  // reads as zero.
  EXPECT_EQ(other.Seek(20000, seekBegin), 20000u);
  EXPECT_EQ(other.Write("z", 1), 1u);
  EXPECT_EQ(other.GetLength(), 20001u);
  other.Seek(19999, seekBegin);
  char two[2];
  ASSERT_EQ(other.Read(two, 2), 2u);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 'z');
}

TEST(MemoryFile, DuplicateIsAnIndependentCopyAtTheStart) {
  EMemoryFile file;
  file.Create(0);
  file.Write("hello", 5);
  // The caller owns the copy, which starts at position 0. Overwriting the original's first byte
  // afterwards must not show in it.
  std::unique_ptr<OSLFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(copy->GetLength(), 5u);
  file.Seek(0, seekBegin);
  file.Write("J", 1);
  char buffer[5];
  ASSERT_EQ(copy->Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST(MemoryFile, WithoutCreateNothingMoves) {
  EMemoryFile file;
  char byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.Write(&byte, 1), 0u);
  // The seek reports the requested 10 even though the file was never created.
  EXPECT_EQ(file.Seek(10, seekBegin), 10u);
  EXPECT_EQ(file.GetLength(), 0u);  // only a writable file lengthens
  EXPECT_EQ(file.Read(&byte, 1), 0u);
}

TEST(MemoryFile, WideSlotsWidenTheNarrowOnes) {
  EMemoryFile file;
  file.Create(0);
  file.Write("0123456789", 10);
  // The wide methods report the same values as the narrow ones for a 10-byte file.
  EXPECT_EQ(file.GetLargeLength(), 10u);
  EXPECT_EQ(file.SeekLarge(4, seekBegin), 4u);
  EXPECT_EQ(file.GetLargePosition(), 4u);
  // SeekLarge takes the low 32 bits of the offset.
  EXPECT_EQ(file.SeekLarge((std::int64_t{1} << 32) + 2, seekBegin), 2u);
}

}  // namespace
