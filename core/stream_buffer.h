// A first-in first-out byte queue made of blocks: writers ask for room at
// the end (PutBuffer) and commit what they wrote (Flush); readers take bytes
// from the front, or look at them contiguously first (GetBuffer, Consume).
// Files are queued with ReadStreamBufferFromFile (files/stream_buffer_file.h).
#pragma once

#include <cstdint>

#include "core/object.h"

class EStreamBuffer : public OSLObject {
  OSL_DECLARE_CLASS()

public:
  EStreamBuffer() = default;
  ~EStreamBuffer() override;
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;

  // Total queued bytes.
  std::uint32_t GetLength() const { return Total; }
  // Room for n bytes at the end of the queue; they count only after Flush.
  // Null when the memory cannot be had.
  std::uint8_t* PutBuffer(std::uint32_t n);
  // Commits n bytes written into the last PutBuffer room (at most the room
  // the last block has).
  void Flush(std::uint32_t n);
  // A contiguous view of the first n queued bytes (n = 0 or more than the
  // total: all) without removing them; null and 0 for an empty queue.
  const std::uint8_t* GetBuffer(std::uint32_t n, std::uint32_t* viewLength);
  // Drops up to n bytes from the front of the first block.
  void Consume(std::uint32_t n);
  // Moves up to n bytes from the front into `buffer`; returns the count.
  std::uint32_t Read(void* buffer, std::uint32_t n);
  // Frees every block.
  void Clear();

private:
  struct Block {
    Block* Next;
    std::uint8_t* Data;  // runtime heap
    std::uint32_t Offset;  // first unread byte
    std::uint32_t Unread;
    std::uint32_t Capacity;
  };

  static bool Prepare(Block& block, std::uint32_t n);
  static Block* NewBlock();
  static void FreeBlock(Block* block);

  Block* First = nullptr;
  Block* Last = nullptr;
  std::uint32_t Total = 0;
};
