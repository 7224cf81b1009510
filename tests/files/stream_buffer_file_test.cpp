#include "files/stream_buffer_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/heap.h"
#include "files/memory_file.h"
#include "platform/memory.h"

namespace {

TEST(ReadStreamBufferFromFile, QueuesTheRestOfTheFile) {
  // Sizes around the 8,192-byte chunk: below, exactly one and two chunks,
  // and between.
  for (std::uint32_t size : {0u, 100u, 8192u, 16384u, 20000u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7);
    EMemoryFile file;
    file.Create(0);
    if (size) file.Write(data.data(), size);
    file.Seek(size > 10 ? 10 : 0, seekBegin);  // from the current position on
    const std::uint32_t skipped = size > 10 ? 10 : 0;

    EStreamBuffer queue;
    EXPECT_TRUE(ReadStreamBufferFromFile(queue, file).IsOk());
    ASSERT_EQ(queue.GetLength(), size - skipped);
    EXPECT_EQ(file.GetPosition(), size);
    std::vector<unsigned char> out(size);
    ASSERT_EQ(queue.Read(out.data(), size), size - skipped);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + (size - skipped), data.begin() + skipped));
  }
}

// A queue that cannot grow says so, keeping what it had read: callers that
// need the whole file must not take a part of it for all of it.
TEST(ReadStreamBufferFromFile, AQueueThatCannotGrowIsOutOfMemory) {
  std::vector<unsigned char> data(3 * StreamBufferFileChunk, 0x5A);
  EMemoryFile file;
  file.Create(0);
  file.Write(data.data(), static_cast<std::uint32_t>(data.size()));
  file.Seek(0, seekBegin);
  EStreamBuffer queue;
  std::uint8_t* first = queue.PutBuffer(StreamBufferFileChunk);  // the first piece's room, taken now
  ASSERT_NE(first, nullptr);

  // Every region commit refused, and the heap's free space taken.
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  platform::FailRegionCommits(-1);
  std::vector<void*> hog;
  while (void* block = oslHeapAllocate(nullptr, 4096, 0)) hog.push_back(block);
  const Status status = ReadStreamBufferFromFile(queue, file);
  platform::FailRegionCommits(0);
  for (void* block : hog) oslHeapFree(nullptr, block, 0);
  oslHeapHookNoMemory(nullptr);

  EXPECT_EQ(status, StatusCode::OutOfMemory);
  EXPECT_EQ(queue.GetLength(), StreamBufferFileChunk);  // the piece that had room
  EXPECT_EQ(file.GetPosition(), StreamBufferFileChunk);
}

}  // namespace
