// A growable block of runtime-heap memory that behaves as a file.
#pragma once

#include <cstdint>

#include "files/file_object.h"

class EMemoryFile : public OSLFileObject {
  OSL_DECLARE_CLASS()

public:
  EMemoryFile() = default;
  ~EMemoryFile() override;

  // Starts an empty, owned, writable memory file with room for `capacity`
  // bytes (attribute word 0x07). Returns 0.
  int Create(std::uint32_t capacity);
  // Drops the buffer (freeing it when owned); attribute word 0.
  void Release();

  OSLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t GetLength() override { return Length; }
  std::uint32_t Seek(std::int32_t offset, int origin) override;
  std::uint32_t GetPosition() override { return Position; }
  int SetEndOfFile() override;

  std::uint32_t GetCapacity() const { return Capacity; }
  const std::uint8_t* GetData() const { return Buffer; }

private:
  bool Reallocate(std::uint32_t capacity);
  bool CoverLength();

  std::uint8_t* Buffer = nullptr;  // owned while the attribute word has modeWrite
  std::uint32_t Length = 0;
  std::uint32_t Position = 0;
  std::uint32_t Capacity = 0;
};
