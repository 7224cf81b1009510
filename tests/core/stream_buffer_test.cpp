#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "core/stream_buffer.h"

namespace {

// Queues `n` bytes counting up from `first`, in one PutBuffer/Flush round.
void Put(EStreamBuffer& queue, std::uint32_t n, std::uint8_t first) {
  std::uint8_t* room = queue.PutBuffer(n);
  ASSERT_NE(room, nullptr);
  for (std::uint32_t i = 0; i < n; ++i) room[i] = static_cast<std::uint8_t>(first + i);
  queue.Flush(n);
}

bool CountsUp(const std::uint8_t* bytes, std::uint32_t n, std::uint8_t first) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(first + i)) return false;
  return true;
}

TEST(StreamBuffer, GetBufferJoinsBlocksIntoOneView) {
  EStreamBuffer queue;
  EXPECT_STREQ(queue.GetClassName(), "EStreamBuffer");
  Put(queue, 8192, 0);
  Put(queue, 8192, 0);  // 8192 is a multiple of 256: the pattern continues
  EXPECT_EQ(queue.GetLength(), 16384u);
  std::uint32_t length = 0;
  const std::uint8_t* view = queue.GetBuffer(0, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(length, 16384u);
  EXPECT_TRUE(CountsUp(view, 16384, 0));
  EXPECT_EQ(queue.GetLength(), 16384u);
  queue.Consume(16384);
  EXPECT_EQ(queue.GetLength(), 0u);
  queue.GetBuffer(0, &length);
  EXPECT_EQ(length, 0u);
}

TEST(StreamBuffer, PartialViewsConsumeAndRead) {
  EStreamBuffer queue;
  std::uint32_t length = 99;
  EXPECT_EQ(queue.GetBuffer(0, &length), nullptr);
  EXPECT_EQ(length, 0u);

  Put(queue, 100, 0);
  Put(queue, 5000, 100);  // does not fit the first block's 4,096 bytes
  const std::uint8_t* view = queue.GetBuffer(10, &length);
  EXPECT_EQ(length, 10u);
  EXPECT_TRUE(CountsUp(view, 10, 0));
  queue.Consume(10);
  EXPECT_EQ(queue.GetLength(), 5090u);

  view = queue.GetBuffer(200, &length);  // crosses into the second block
  EXPECT_EQ(length, 200u);
  EXPECT_TRUE(CountsUp(view, 200, 10));

  std::vector<std::uint8_t> out(6000, 0xEE);
  EXPECT_EQ(queue.Read(out.data(), 6000), 5090u);
  EXPECT_TRUE(CountsUp(out.data(), 5090, 10));
  EXPECT_EQ(out[5090], 0xEE);
  EXPECT_EQ(queue.GetLength(), 0u);
  EXPECT_EQ(queue.Read(out.data(), 1), 0u);

  // The queue is usable again after it ran empty.
  Put(queue, 3, 7);
  EXPECT_EQ(queue.Read(out.data(), 10), 3u);
  EXPECT_TRUE(CountsUp(out.data(), 3, 7));
}

TEST(StreamBuffer, ReusesConsumedSpaceBeforeAllocating) {
  EStreamBuffer queue;
  Put(queue, 3000, 0);
  std::uint8_t out[2000];
  // Read leaves the block in place while it still holds bytes.
  EXPECT_EQ(queue.Read(out, 2000), 2000u);
  Put(queue, 1000, 0);  // 1,000 unread + 1,000 fits the 4,096-byte block
  EXPECT_EQ(queue.GetLength(), 2000u);
  std::uint32_t length = 0;
  const std::uint8_t* view = queue.GetBuffer(0, &length);
  EXPECT_EQ(length, 2000u);
  EXPECT_TRUE(CountsUp(view, 1000, static_cast<std::uint8_t>(2000)));
  EXPECT_TRUE(CountsUp(view + 1000, 1000, 0));
}

TEST(StreamBuffer, FlushAndConsumeNeverCountBytesThatAreNotThere) {
  EStreamBuffer queue;
  queue.Flush(10);  // nothing prepared
  EXPECT_EQ(queue.GetLength(), 0u);
  std::uint8_t* room = queue.PutBuffer(10);
  ASSERT_NE(room, nullptr);
  std::memset(room, 1, 10);
  queue.Flush(5000);  // more than the block can hold
  EXPECT_EQ(queue.GetLength(), 4096u);
  queue.Consume(10000);
  EXPECT_EQ(queue.GetLength(), 0u);
  queue.Clear();
  EXPECT_EQ(queue.GetLength(), 0u);
}

}  // namespace
