// A file on disk. No buffering of its own: every Read and Write is one
// system call, so callers choose their chunk sizes. The position is kept
// here as well, so that asking for it, or moving to where the file already
// is, costs no system call (file objects stacked on this one do both all
// the time).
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
  // Open by a UTF-16 path, which names files the ANSI code page cannot
  // (Windows: the wide API; POSIX: the locale's charset, refused when it
  // cannot spell the path). The path is kept as given, not resolved.
  int Open(const EWideString& path, std::uint32_t flags);
  // Creates `path` as a new file for writing (modeCreate | modeWrite),
  // failing when anything exists there: for private temporary files. No
  // sharing is granted, nothing needs truncating, and the path is kept as
  // given rather than resolved. 0 on success, 1 on failure.
  int CreateNew(const char* path);
  int CreateNew(const EWideString& path);
  // Creates a file for reading and writing in `directory` that nobody
  // sees until NameAs gives it a name; closed unnamed, it is gone. Fails
  // where the system cannot do this: callers then write a CreateNew
  // temporary. 0 on success, 1 on failure.
  int CreateUnnamed(const char* directory);
  int CreateUnnamed(const EWideString& directory);
  // Names a file from CreateUnnamed `path` (in the directory it was
  // created in), replacing a file of that name in one step. 0 on success,
  // 1 on failure (`path` is then as it was).
  int NameAs(const char* path);
  int NameAs(const EWideString& path);
  // Moves a file from CreateNew(const EWideString&) over `target`,
  // replacing a file of that name in one step; it stays open, under its
  // new name. 0 on success, 1 on failure (`target` is then as it was).
  int MoveOver(const EWideString& target);
  // Forces what was written to the disk. 0 on success, 1 on failure.
  int Flush();
  // Gives the open file mode 0755 where the system has modes. 0 on success,
  // 1 on failure.
  int MakeExecutable();
  void Close();
  bool IsOpen() const { return Handle != nullptr; }

  // The full path of the open file (empty before the first open) and its
  // last component. For a file opened by a UTF-16 path, that path in the
  // ANSI code page (for showing only).
  const EString& GetFullPath() const;
  // The UTF-16 path the file was opened by; empty for a byte path.
  const EWideString& GetWidePath() const { return WidePath; }
  const char* GetFileName() const;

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
  // Between two disk files the system copies without the buffer.
  std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) override;

private:
  // Asks the system for the opened file's full path. False when memory
  // ran out; a path the system cannot give leaves it empty.
  bool FillFullPath(const char* path);
  // Keeps a UTF-16 path as the file's path.
  void SetWidePath(const EWideString& path);
  void Opened(platform::FileHandle handle, std::uint32_t flags);
  // After an operation that moved the position by `moved` bytes, all of
  // them when `complete`; anything else leaves it to be asked again.
  void Advance(std::uint64_t moved, bool complete);

  platform::FileHandle Handle = nullptr;  // owned; null while closed
  // Converted from WidePath only when asked for: most files opened by a
  // UTF-16 path never are.
  mutable EString Path;
  mutable bool PathPending = false;
  EWideString WidePath;  // set when opened by a UTF-16 path
  mutable std::uint32_t FileNameOffset = 0;  // where the last component starts in Path
  std::uint64_t Position = 0;        // the handle's position while PositionKnown
  bool PositionKnown = false;
  // Another handle shares the position (a duplicated handle): it is asked
  // of the system every time.
  bool PositionShared = false;
};
