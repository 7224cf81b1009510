// Names in the file system: what is at a path, folders, hard links, free
// space, and the real place a path leads to. Paths are UTF-16 (see
// platform/file.h); a failure's cause is LastFileError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What is at a path, the path itself: a link is described, not followed.
struct PathInfo {
  bool Exists = false;
  bool IsDirectory = false;
  bool IsRegular = false;  // a plain file: no folder, device, pipe or socket
  bool IsLink = false;     // a symbolic link, junction or other reparse point
  // Windows: the read-only attribute. POSIX: no write permission for
  // anyone, which is how Wine shows that attribute.
  bool ReadOnly = false;
  std::uint64_t Size = 0;
  // Tells volumes apart (POSIX: the device). Windows: 0, since a volume
  // mounted inside a folder is reached through a reparse point.
  std::uint64_t Volume = 0;
};

// Fills `info`. Nothing at `path` is a success with Exists false; false
// when the system cannot tell (no right to look, a name it cannot spell).
bool GetPathInfo(const char16_t* path, PathInfo* info);

// Whether the system can name `path` exactly. Windows always can; POSIX
// only when the locale's charset spells every character.
bool CanNamePath(const char16_t* path);

// The absolute path `path` leads to with every link, junction and "..",
// of an existing file or folder. Windows: GetFinalPathNameByHandleW,
// without its "\\?\" prefix. POSIX: realpath.
bool ResolvePath(const char16_t* path, std::u16string* resolved);

// Gives the file `existing` the second name `link` (same volume).
bool MakeHardLink(const char16_t* existing, const char16_t* link);

// Creates one folder (its parent must exist); removes an empty one.
bool MakeDirectory(const char16_t* path);
bool RemoveEmptyDirectory(const char16_t* path);

// Removes every file in `paths`, going on past failures; false when any is
// left (LastFileError says why for one of them). Windows removes a long
// list on two threads: under Wine each removal is two round trips to the
// server, and the two threads' halves overlap.
bool RemoveFiles(const std::vector<std::u16string>& paths);

// Hides a file or folder from listings. Windows: the hidden attribute.
// POSIX: nothing to do, a leading dot hides a name.
bool HidePath(const char16_t* path);

// Makes the folder's list of names durable (POSIX: fsync on the folder;
// Windows keeps it with the file system's own journal: nothing to do).
bool FlushDirectory(const char16_t* path);

// The bytes the calling user may still write on the volume holding
// `directory`.
bool GetVolumeFreeSpace(const char16_t* directory, std::uint64_t* bytes);

// The names in `directory`, without "." and "..", in no particular order.
bool ListDirectory(const char16_t* directory, std::vector<std::u16string>* names);

}  // namespace platform
