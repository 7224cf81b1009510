#include "files/memory_file.h"

#include <cstring>

#include "core/heap.h"

OSL_IMPLEMENT_CLASS(EMemoryFile, OSLFileObject, "EMemoryFile")

namespace {
constexpr std::uint64_t GrowthGranule = 0x1000;  // capacities are whole 4 KiB pages
constexpr std::uint64_t MaxCapacity = 0xFFFFF000;

// The new end, plus half the old capacity, plus the write, in whole pages.
std::uint64_t GrownCapacity(std::uint64_t end, std::uint64_t capacity, std::uint64_t count) {
  return (end + capacity / 2 + count + GrowthGranule - 1) & ~(GrowthGranule - 1);
}
}  // namespace

EMemoryFile::~EMemoryFile() { Release(); }

int EMemoryFile::Create(std::uint32_t capacity) {
  Release();
  platform::LockGuard guard(FileLock);
  Length = 0;
  Position = 0;
  Capacity = capacity;
  Buffer = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, capacity, 0));
  if (!Buffer) Capacity = 0;
  Attributes = modeCreate | modeRead | modeWrite;
  return 0;
}

void EMemoryFile::Release() {
  platform::LockGuard guard(FileLock);
  if (Buffer && (Attributes & modeWrite)) oslHeapFree(nullptr, Buffer, 0);
  Buffer = nullptr;
  Length = 0;
  Position = 0;
  Capacity = 0;
  Attributes = 0;
}

bool EMemoryFile::Reallocate(std::uint32_t capacity) {
  void* grown = Buffer ? oslHeapReallocate(nullptr, Buffer, capacity, 0) : oslHeapAllocate(nullptr, capacity, 0);
  if (!grown) return false;
  Buffer = static_cast<std::uint8_t*>(grown);
  Capacity = capacity;
  return true;
}

// A seek past the end lengthens the file without touching the buffer; the
// buffer catches up here, before anything is read or written there. The
// bytes that the seek added up to the old capacity were zeroed by Seek,
// the rest are zeroed now.
bool EMemoryFile::CoverLength() {
  if (Length <= Capacity) return true;
  if (!(Attributes & modeWrite)) return false;
  const std::uint32_t oldCapacity = Capacity;
  const std::uint64_t wanted = GrownCapacity(Length, Capacity, 0);
  if (wanted > MaxCapacity || !Reallocate(static_cast<std::uint32_t>(wanted))) return false;
  std::memset(Buffer + oldCapacity, 0, Length - oldCapacity);
  return true;
}

std::uint32_t EMemoryFile::Read(void* buffer, std::uint32_t count) {
  platform::LockGuard guard(FileLock);
  if (Position >= Length) return 0;
  if (count > Length - Position) count = Length - Position;
  if (count == 0 || !CoverLength()) return 0;
  std::memcpy(buffer, Buffer + Position, count);
  Position += count;
  return count;
}

std::uint32_t EMemoryFile::Write(const void* buffer, std::uint32_t count) {
  platform::LockGuard guard(FileLock);
  if (!(Attributes & modeWrite) || count == 0) return 0;
  if (!CoverLength()) return 0;
  const std::uint64_t end = static_cast<std::uint64_t>(Position) + count;
  if (end > Capacity) {
    const std::uint64_t wanted = GrownCapacity(end, Capacity, count);
    if (wanted > MaxCapacity || !Reallocate(static_cast<std::uint32_t>(wanted))) return 0;
  }
  if (end > Length) Length = static_cast<std::uint32_t>(end);
  std::memcpy(Buffer + Position, buffer, count);
  Position = static_cast<std::uint32_t>(end);
  return count;
}

std::uint32_t EMemoryFile::Seek(std::int32_t offset, int origin) {
  platform::LockGuard guard(FileLock);
  std::uint32_t target = Position;
  switch (origin) {
    case 0: target = static_cast<std::uint32_t>(offset); break;
    case 1: target = Position + static_cast<std::uint32_t>(offset); break;
    case 2: target = Length + static_cast<std::uint32_t>(offset); break;
    default: break;
  }
  if (static_cast<std::int32_t>(target) < 0) target = 0;
  if (target > Length && (Attributes & modeWrite)) {
    // The added bytes read as zeros; those inside the buffer are cleared now.
    const std::uint32_t clearEnd = target < Capacity ? target : Capacity;
    if (Buffer && clearEnd > Length) std::memset(Buffer + Length, 0, clearEnd - Length);
    Length = target;
  }
  Position = target;
  return Position;
}

int EMemoryFile::SetEndOfFile() {
  platform::LockGuard guard(FileLock);
  Length = Position;
  return 0;
}

OSLFileObject* EMemoryFile::Duplicate() {
  platform::LockGuard guard(FileLock);
  EMemoryFile* copy = new EMemoryFile;
  if (!copy) return nullptr;
  copy->Create(Length);
  if (Length && (!CoverLength() || copy->Write(Buffer, Length) != Length)) {
    delete copy;
    return nullptr;
  }
  copy->Seek(0, seekBegin);
  return copy;
}
