#include "core/byte_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/processor.h"

namespace {

constexpr std::size_t MaxSmall = 300;
constexpr std::size_t Alignments = 32;        // every destination offset against a 32-byte vector
constexpr std::size_t SourceAlignments = 16;  // every source offset against the destination's 16
constexpr std::size_t Guard = 64;  // untouched bytes around every block

struct Method {
  const char* Name;
  std::uint32_t Types;
  std::size_t NonTemporalFrom;  // blocks from this size on are streamed
  bool WideVectors;
};

void PrintTo(const Method& method, std::ostream* out) { *out << method.Name; }

// Every path on one machine: 32-byte vectors where the processor has them
// (else these cases repeat the 16-byte ones), and the streamed paths from
// the smallest vector block on.
const Method Methods[] = {
    {"Simple", 0, DefaultNonTemporalThreshold, true},
    {"Cached", ProcessorSSE, DefaultNonTemporalThreshold, true},
    {"Cached16", ProcessorSSE, DefaultNonTemporalThreshold, false},
    {"Streamed", ProcessorSSE, StreamThreshold, true},
    {"Streamed16", ProcessorSSE, StreamThreshold, false},
};

std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

class ByteOps : public testing::TestWithParam<Method> {
protected:
  void SetUp() override {
    DetectProcessorTypes();
    Saved = EnabledProcessorTypes;
    if ((GetParam().Types & ~Saved) != 0) GTEST_SKIP() << "the processor lacks " << GetParam().Name;
    EnabledProcessorTypes = GetParam().Types;
    SetNonTemporalThreshold(GetParam().NonTemporalFrom);
    SetWideVectorsAllowed(GetParam().WideVectors);
  }
  void TearDown() override {
    EnabledProcessorTypes = Saved;
    SetNonTemporalThreshold(DefaultNonTemporalThreshold);
    SetWideVectorsAllowed(true);
  }

  // Moves `count` bytes from offset `from` to offset `to` inside one buffer
  // with MoveBytes and memmove and compares the whole buffers.
  static void ExpectMoveMatches(const std::vector<unsigned char>& original, std::size_t from, std::size_t to,
                                std::size_t count) {
    std::vector<unsigned char> expected = original;
    std::vector<unsigned char> actual = original;
    std::memmove(expected.data() + to, expected.data() + from, count);
    MoveBytes(actual.data() + to, actual.data() + from, count);
    ASSERT_TRUE(expected == actual) << "from " << from << " to " << to << " count " << count;
  }

  std::uint32_t Saved = 0;
};

TEST_P(ByteOps, FillEqualsMemsetForEverySizeAndAlignment) {
  const std::size_t size = Guard + Alignments + MaxSmall + Guard;
  const std::vector<unsigned char> original = RandomBytes(size, 1);
  for (std::size_t count = 0; count <= MaxSmall; ++count) {
    for (std::size_t align = 0; align < Alignments; ++align) {
      std::vector<unsigned char> expected = original;
      std::vector<unsigned char> actual = original;
      const int value = static_cast<int>(0x80 + count);  // only the low byte counts
      std::memset(expected.data() + Guard + align, value, count);
      FillBytes(actual.data() + Guard + align, value, count);
      ASSERT_TRUE(expected == actual) << "count " << count << " align " << align;
    }
  }
}

TEST_P(ByteOps, DisjointMoveEqualsMemmoveForEverySizeAndAlignment) {
  const std::size_t half = Guard + Alignments + MaxSmall + Guard;
  const std::vector<unsigned char> original = RandomBytes(2 * half, 2);
  for (std::size_t count = 0; count <= MaxSmall; ++count)
    for (std::size_t from = 0; from < SourceAlignments; ++from)
      for (std::size_t to = 0; to < Alignments; ++to) {
        // Source below the destination (backward) and above it (forward).
        ExpectMoveMatches(original, Guard + from, half + Guard + to, count);
        ExpectMoveMatches(original, half + Guard + from, Guard + to, count);
        if (HasFatalFailure()) return;
      }
}

TEST_P(ByteOps, OverlappingMoveEqualsMemmoveInBothDirections) {
  const std::ptrdiff_t shifts[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 100, 129, 255};
  const std::size_t size = Guard + 256 + Alignments + MaxSmall + 256 + Guard;
  const std::vector<unsigned char> original = RandomBytes(size, 4);
  for (std::size_t count = 0; count <= MaxSmall; ++count)
    for (std::size_t align = 0; align < Alignments; ++align)
      for (std::ptrdiff_t shift : shifts) {
        const std::size_t low = Guard + align;
        const std::size_t high = low + static_cast<std::size_t>(shift);
        ExpectMoveMatches(original, low, high, count);  // up: backward
        ExpectMoveMatches(original, high, low, count);  // down: forward
        if (HasFatalFailure()) return;
      }
}

TEST_P(ByteOps, MoveOntoItselfLeavesMemoryUntouched) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{4097}}) {
    std::vector<unsigned char> bytes = RandomBytes(count + 2 * Guard, 6);
    const std::vector<unsigned char> before = bytes;
    MoveBytes(bytes.data() + Guard, bytes.data() + Guard, count);
    EXPECT_TRUE(bytes == before) << count;
  }
}

TEST_P(ByteOps, LargeBlocksEqualMemsetAndMemmove) {
  for (std::size_t count : {std::size_t{4097}, std::size_t{65551}}) {
    const std::size_t size = count + 2 * 4096;
    const std::vector<unsigned char> original = RandomBytes(size, 7);
    for (std::size_t align : {std::size_t{0}, std::size_t{5}, std::size_t{12}, std::size_t{21}, std::size_t{31}}) {
      std::vector<unsigned char> expected = original;
      std::vector<unsigned char> actual = original;
      std::memset(expected.data() + Guard + align, 0x5A, count);
      FillBytes(actual.data() + Guard + align, 0x5A, count);
      ASSERT_TRUE(expected == actual) << "fill " << count << " align " << align;

      // Disjoint, then overlapping by a little and by a lot, both ways.
      for (std::size_t shift : {std::size_t{3}, std::size_t{16}, std::size_t{600}, std::size_t{4096}}) {
        ExpectMoveMatches(original, Guard + align, Guard + shift, count);
        ExpectMoveMatches(original, Guard + shift, Guard + align, count);
      }
    }
  }
}

// Fills of a few MiB, where the processor's string store may be used, end
// exactly where memset's do; also with the string store turned off.
TEST_P(ByteOps, MegabyteFillsEqualMemset) {
  const std::size_t counts[] = {(std::size_t{1} << 20) - 1, (std::size_t{1} << 20) + 13, (std::size_t{8} << 20) + 1};
  for (bool strings : {true, false}) {
    SetStringStoresAllowed(strings);
    for (std::size_t count : counts) {
      std::vector<unsigned char> expected(count + 2 * Guard + 7, 0xC3);
      std::vector<unsigned char> actual = expected;
      std::memset(expected.data() + Guard + 7, 0x3C, count);
      FillBytes(actual.data() + Guard + 7, 0x3C, count);
      EXPECT_TRUE(expected == actual) << "count " << count << " strings " << strings;
    }
  }
  SetStringStoresAllowed(true);
}

INSTANTIATE_TEST_SUITE_P(Methods, ByteOps, testing::ValuesIn(Methods),
                         [](const testing::TestParamInfo<Method>& info) { return std::string(info.param.Name); });

}  // namespace
