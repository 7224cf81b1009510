// The one random-access byte-stream interface of the runtime. Disk files,
// memory files, resource windows and archives all implement it, and they
// stack on one another.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "platform/lock.h"

// Open flags, kept in the attribute word.
constexpr std::uint32_t modeCreate = 0x01;  // create, truncating an existing file
constexpr std::uint32_t modeRead = 0x02;
constexpr std::uint32_t modeWrite = 0x04;
constexpr std::uint32_t shareRead = 0x10;   // others may read while open
constexpr std::uint32_t shareWrite = 0x20;  // others may write while open

// Seek origins (the Win32 FILE_BEGIN, FILE_CURRENT, FILE_END values).
constexpr int seekBegin = 0;
constexpr int seekCurrent = 1;
constexpr int seekEnd = 2;

class OSLFileObject : public OSLObject {
  OSL_DECLARE_CLASS()

public:
  OSLFileObject();
  ~OSLFileObject() override;
  OSLFileObject(const OSLFileObject&) = delete;
  OSLFileObject& operator=(const OSLFileObject&) = delete;

  // A new file object on the same data, owned by the caller; null when
  // none could be made.
  virtual OSLFileObject* Duplicate() = 0;
  // The bytes actually moved; a short count is how failure shows.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
  virtual std::uint32_t GetLength() = 0;
  // Returns the new position.
  virtual std::uint32_t Seek(std::int32_t offset, int origin) = 0;
  virtual std::uint32_t GetPosition() = 0;
  // Cuts the file at the current position: 0 on success. Not supported
  // here (1).
  virtual int SetEndOfFile();
  // 64-bit forms; here the 32-bit operations, widened.
  virtual std::uint64_t GetLargeLength();
  virtual std::uint64_t SeekLarge(std::int64_t offset, int origin);
  virtual std::uint64_t GetLargePosition();
  // Copies up to `count` bytes from this file's position to `target`'s,
  // advancing both; `buffer` (`bufferSize` bytes) carries them where there
  // is no faster way. The bytes copied: fewer at the end of this file or
  // when `target` took less. Here: Read and Write, piece by piece.
  virtual std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize);
  // Opens a file named relative to this one (UTF-16 name), owned by the
  // caller. Forwarded to the base file when there is one, else null.
  virtual OSLFileObject* OpenRelativeFile(const char16_t* name, std::uint32_t flags);

  std::uint32_t GetAttributes() const { return Attributes; }
  OSLFileObject* GetBaseFile() const { return BaseFile; }
  void SetBaseFile(OSLFileObject* base) { BaseFile = base; }

  // For callers that make a sequence of operations atomic (re-entrant).
  void Lock() { FileLock.Enter(); }
  void Unlock() { FileLock.Leave(); }

protected:
  platform::RecursiveLock FileLock;
  std::uint32_t Attributes = 0;
  OSLFileObject* BaseFile = nullptr;  // not owned
};
