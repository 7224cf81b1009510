// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, register started at
// all ones, result complemented): an accumulator and two pass-through
// streams that fold every byte they move into it.
#pragma once

#include <cstdint>

#include "files/streams.h"

namespace ZededuZU {

class CRC32Context {
public:
  static const OSLClassRecord ClassRecord;

  static constexpr std::uint32_t InitialValue = 0xFFFFFFFFu;

  // The CRC register; the CRC-32 of everything added so far is its complement.
  std::uint32_t RunningValue = InitialValue;

  void Update(const void* bytes, std::uint32_t count);
  std::uint32_t GetCRC32() const { return ~RunningValue; }
};

// The CRC-32 of a byte block in one call.
std::uint32_t crc32Compute(const void* bytes, std::uint32_t count);

// Folds every byte delivered by `Source` into the register.
class CRC32InputStream : public OSystem::SInputStream, public CRC32Context {
  OSL_DECLARE_CLASS()
public:
  explicit CRC32InputStream(OSystem::SInputStream* source = nullptr) : Source(source) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override;

  OSystem::SInputStream* Source;  // not owned
};

// Folds every byte that `Destination` accepted into the register.
class CRC32OutputStream : public OSystem::SOutputStream, public CRC32Context {
  OSL_DECLARE_CLASS()
public:
  explicit CRC32OutputStream(OSystem::SOutputStream* destination = nullptr) : Destination(destination) {}
  std::uint32_t Write(const void* bytes, std::uint32_t count) override;

  OSystem::SOutputStream* Destination;  // not owned
};

}  // namespace ZededuZU
