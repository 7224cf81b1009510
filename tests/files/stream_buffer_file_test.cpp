#include <gtest/gtest.h>

#include <vector>

#include "core/stream_buffer.h"
#include "files/memory_file.h"

namespace {

TEST(StreamBufferReadFromFile, QueuesTheRestOfTheFile) {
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
    EXPECT_EQ(queue.ReadFromFile(&file), 0);
    ASSERT_EQ(queue.GetLength(), size - skipped);
    std::vector<unsigned char> out(size);
    ASSERT_EQ(queue.Read(out.data(), size), size - skipped);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + (size - skipped), data.begin() + skipped));
  }
}

}  // namespace
