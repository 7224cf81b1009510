// A file on disk. No buffering of its own: every Read and Write is one
// system call, so callers choose their chunk sizes.
#pragma once

#include <cstdint>

#include "core/string.h"
#include "files/file_object.h"
#include "platform/file.h"

class ERawFile : public OSLFileObject {
  OSL_DECLARE_CLASS()

public:
  ERawFile() = default;
  ~ERawFile() override;

  // Opens `path` (bytes in the system ANSI code page) with the open flags
  // (modeCreate, modeRead, modeWrite, shareRead, shareWrite; other bits
  // are kept in the attribute word). Any open file is closed first.
  // 0 on success, 1 on failure.
  int Open(const char* path, std::uint32_t flags);
  void Close();
  bool IsOpen() const { return Handle != nullptr; }

  // The full path of the open file (empty before the first open) and its
  // last component.
  const EString& GetFullPath() const { return Path; }
  const char* GetFileName() const { return Path.GetBuffer() ? Path.GetBuffer() + FileNameOffset : ""; }

  OSLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, int origin) override;
  std::uint32_t GetPosition() override;
  int SetEndOfFile() override;
  std::uint64_t GetLargeLength() override;
  std::uint64_t SeekLarge(std::int64_t offset, int origin) override;
  std::uint64_t GetLargePosition() override;
  OSLFileObject* OpenRelativeFile(const char16_t* name, std::uint32_t flags) override;

private:
  void FillFullPath(const char* path);

  platform::FileHandle Handle = nullptr;  // owned; null while closed
  EString Path;
  std::uint32_t FileNameOffset = 0;  // where the last component starts in Path
};
