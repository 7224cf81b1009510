/*
 * Queues bytes in a singly linked list of heap blocks from First to Last, with Total counting the
 * committed unread bytes. Writers fill room from PutBuffer in the last block and commit it with
 * Flush; Read drains blocks from the front and frees each one it empties. GetBuffer may gather the
 * front bytes into a new first block so they are contiguous, and Consume then drops them from that
 * block without freeing it.
 */
#include "core/stream_buffer.h"

#include <cstring>
#include <new>

#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EStreamBuffer, OSLObject, "EStreamBuffer")

namespace {
constexpr std::uint32_t BlockGranularity = 4096;
}

EStreamBuffer::~EStreamBuffer() { Clear(); }

EStreamBuffer::Block* EStreamBuffer::NewBlock() { return new (std::nothrow) Block{nullptr, nullptr, 0, 0, 0}; }

void EStreamBuffer::FreeBlock(Block* block) {
  if (block->Data) oslHeapFree(nullptr, block->Data, 0);
  delete block;
}

// Makes room for n more bytes behind the unread ones, reusing the space of
// consumed bytes before allocating whole pages.
bool EStreamBuffer::Prepare(Block& block, std::uint32_t n) {
  const std::uint64_t need = std::uint64_t(block.Unread) + n;
  if (block.Capacity < need) {
    // Capacity grows in 4096-byte steps: 100 unread bytes plus 5000 more need 5100, which rounds
    // to 8192.
    const std::uint64_t size = (need + BlockGranularity - 1) / BlockGranularity * BlockGranularity;
    if (size > 0xFFFFFFFFu) return false;
    auto* data = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, static_cast<std::size_t>(size), 0));
    if (!data) return false;
    if (block.Unread) std::memcpy(data, block.Data + block.Offset, block.Unread);
    if (block.Data) oslHeapFree(nullptr, block.Data, 0);
    block.Data = data;
    block.Offset = 0;
    block.Capacity = static_cast<std::uint32_t>(size);
  } else if (block.Offset && block.Unread) {
    std::memmove(block.Data, block.Data + block.Offset, block.Unread);
    block.Offset = 0;
  } else if (!block.Unread) {
    block.Offset = 0;
  }
  // Every branch leaves the unread bytes starting at offset 0, so the free room begins at Data +
  // Unread, where PutBuffer points its caller.
  return true;
}

std::uint8_t* EStreamBuffer::PutBuffer(std::uint32_t n) {
  // The last block is reused when its capacity minus its unread bytes is enough, counting the
  // space of consumed bytes that Prepare reclaims by compacting.
  if (Last && Last->Capacity - Last->Unread >= n) {
    if (!Prepare(*Last, n)) return nullptr;
    return Last->Data + Last->Unread;
  }
  Block* block = NewBlock();
  if (!block) return nullptr;
  if (!Prepare(*block, n)) {
    FreeBlock(block);
    return nullptr;
  }
  if (Last)
    Last->Next = block;
  else
    First = block;
  Last = block;
  return block->Data + block->Unread;
}

void EStreamBuffer::Flush(std::uint32_t n) {
  if (!Last) return;
  const std::uint32_t room = Last->Capacity - Last->Offset - Last->Unread;
  if (n > room) n = room;
  Last->Unread += n;
  Total += n;
}

const std::uint8_t* EStreamBuffer::GetBuffer(std::uint32_t n, std::uint32_t* viewLength) {
  if (viewLength) *viewLength = 0;
  if (!First) return nullptr;
  if (n == 0 || n > Total) n = Total;
  if (First->Unread < n) {
    Block* block = NewBlock();
    if (!block) return nullptr;
    if (!Prepare(*block, n)) {
      FreeBlock(block);
      return nullptr;
    }
    // The new block is not linked yet, so Read takes the bytes from the existing blocks, freeing
    // those it empties; Total is restored because Read subtracted them.
    const std::uint32_t moved = Read(block->Data, n);
    block->Unread = moved;
    Total += moved;
    block->Next = First;
    First = block;
    // Read may have emptied every old block and cleared Last.
    if (!Last) Last = block;
  }
  const std::uint32_t view = First->Unread < n ? First->Unread : n;
  if (viewLength) *viewLength = view;
  return First->Data + First->Offset;
}

void EStreamBuffer::Consume(std::uint32_t n) {
  if (!n || !First) return;
  // Only the first block shrinks; once emptied it stays linked until Read frees it.
  const std::uint32_t dropped = n < First->Unread ? n : First->Unread;
  First->Offset += dropped;
  First->Unread -= dropped;
  Total -= dropped;
}

std::uint32_t EStreamBuffer::Read(void* buffer, std::uint32_t n) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t copied = 0;
  while (copied < n && First) {
    Block* block = First;
    const std::uint32_t rest = n - copied;
    const std::uint32_t take = block->Unread < rest ? block->Unread : rest;
    if (take) std::memcpy(out + copied, block->Data + block->Offset, take);
    block->Offset += take;
    block->Unread -= take;
    Total -= take;
    copied += take;
    if (block->Unread == 0) {
      First = block->Next;
      if (Last == block) Last = nullptr;
      FreeBlock(block);
    }
  }
  return copied;
}

void EStreamBuffer::Clear() {
  while (First) {
    Block* next = First->Next;
    FreeBlock(First);
    First = next;
  }
  Last = nullptr;
  Total = 0;
}
