#include "files/raw_file.h"

#include "core/path.h"

OSL_IMPLEMENT_CLASS(ERawFile, OSLFileObject, "ERawFile")

namespace {
// The full path is first asked for with this many characters; a longer
// one is asked for again with room for its size.
constexpr std::uint32_t FullPathFirstTry = 256;
constexpr std::uint32_t OpenFlagsMask = modeCreate | modeRead | modeWrite | shareRead | shareWrite;
}  // namespace

ERawFile::~ERawFile() { Close(); }

int ERawFile::Open(const char* path, std::uint32_t flags) {
  Close();
  if (!path || !*path) return 1;
  if (!platform::DriveExists(path)) return 1;
  // Room for the full path first: a file opened (or made) and then given
  // up for want of it would be touched for nothing.
  Path.Reserve(FullPathFirstTry);
  if (!Path.GetBuffer() || Path.GetCapacity() < FullPathFirstTry) return 1;
  platform::FileHandle handle = platform::OpenFile(path, flags & OpenFlagsMask);
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  Opened(handle, flags);
  WidePath = EWideString();
  PathPending = false;
  // Without its full path the file's copies and the files beside it would
  // be looked for elsewhere.
  if (!FillFullPath(path)) {
    platform::CloseFile(Handle);
    Handle = nullptr;
    PositionKnown = false;
    Attributes = 0;
    return 1;
  }
  return 0;
}

int ERawFile::Open(const EWideString& path, std::uint32_t flags) {
  Close();
  if (path.IsEmpty()) return 1;
  if (!platform::DriveExists(path.GetText())) return 1;
  platform::FileHandle handle = platform::OpenFile(path.GetText(), flags & OpenFlagsMask);
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  Opened(handle, flags);
  SetWidePath(path);
  return 0;
}

int ERawFile::CreateNew(const EWideString& path) {
  Close();
  if (path.IsEmpty()) return 1;
  if (!platform::DriveExists(path.GetText())) return 1;
  platform::FileHandle handle = platform::CreateNewFile(path.GetText());
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  Opened(handle, modeCreate | modeWrite);
  SetWidePath(path);
  return 0;
}

int ERawFile::CreateUnnamed(const EWideString& directory) {
  Close();
  if (directory.IsEmpty()) return 1;
  platform::FileHandle handle = platform::CreateUnnamedFile(directory.GetText());
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  Opened(handle, modeCreate | modeWrite);
  // No name yet: the path is the directory's.
  SetWidePath(directory);
  return 0;
}

int ERawFile::NameAs(const EWideString& path) {
  platform::LockGuard guard(FileLock);
  if (!Handle || path.IsEmpty() || !platform::NameFile(Handle, path.GetText())) return 1;
  SetWidePath(path);
  return 0;
}

int ERawFile::MoveOver(const EWideString& target) {
  platform::LockGuard guard(FileLock);
  if (!Handle || WidePath.IsEmpty() || target.IsEmpty()) return 1;
  if (!platform::MoveOpenFileOver(Handle, WidePath.GetText(), target.GetText())) return 1;
  SetWidePath(target);
  return 0;
}

int ERawFile::Flush() {
  platform::LockGuard guard(FileLock);
  return Handle && platform::FlushFile(Handle) ? 0 : 1;
}

void ERawFile::SetWidePath(const EWideString& path) {
  WidePath = path;
  Path = EString();
  FileNameOffset = 0;
  PathPending = true;
}

const EString& ERawFile::GetFullPath() const {
  if (PathPending) {
    Path = EString(WidePath);
    FileNameOffset = GetFileDirectory(Path).GetLength();
    PathPending = false;
  }
  return Path;
}

const char* ERawFile::GetFileName() const {
  const EString& path = GetFullPath();
  return path.GetBuffer() ? path.GetBuffer() + FileNameOffset : "";
}

void ERawFile::Opened(platform::FileHandle handle, std::uint32_t flags) {
  Handle = handle;
  Attributes = flags;
  // A new open starts at the beginning, with a position of its own.
  Position = 0;
  PositionKnown = true;
  PositionShared = false;
}

void ERawFile::Advance(std::uint64_t moved, bool complete) {
  if (PositionKnown && complete) {
    Position += moved;
  } else {
    // A short or failed transfer: where it stopped is asked when needed.
    PositionKnown = false;
  }
}

int ERawFile::CreateNew(const char* path) {
  Close();
  if (!path || !*path) return 1;
  if (!platform::DriveExists(path)) return 1;
  // Room for the full path first: a file opened (or made) and then given
  // up for want of it would be touched for nothing.
  Path.Reserve(FullPathFirstTry);
  if (!Path.GetBuffer() || Path.GetCapacity() < FullPathFirstTry) return 1;
  platform::FileHandle handle = platform::CreateNewFile(path);
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  Opened(handle, modeCreate | modeWrite);
  WidePath = EWideString();
  PathPending = false;
  Path = path;
  FileNameOffset = GetFileDirectory(path).GetLength();
  return 0;
}

int ERawFile::CreateUnnamed(const char* directory) {
  Close();
  if (!directory || !*directory) return 1;
  platform::FileHandle handle = platform::CreateUnnamedFile(directory);
  if (!handle) {
    Attributes = 0;
    return 1;
  }
  platform::LockGuard guard(FileLock);
  // Written only: a duplicate must not try to reopen the directory.
  Opened(handle, modeCreate | modeWrite);
  // No name yet: the path is the directory's, the file name empty.
  WidePath = EWideString();
  PathPending = false;
  Path = directory;
  FileNameOffset = Path.GetLength();
  return 0;
}

int ERawFile::NameAs(const char* path) {
  platform::LockGuard guard(FileLock);
  if (!Handle || !path || !*path || !platform::NameFile(Handle, path)) return 1;
  WidePath = EWideString();
  PathPending = false;
  Path = path;
  FileNameOffset = GetFileDirectory(path).GetLength();
  return 0;
}

int ERawFile::MakeExecutable() {
  platform::LockGuard guard(FileLock);
  return Handle && platform::MakeFileExecutable(Handle) ? 0 : 1;
}

bool ERawFile::FillFullPath(const char* path) {
  char* fileName = nullptr;
  std::uint32_t length = platform::GetFullPath(path, FullPathFirstTry, Path.GetBuffer(), &fileName);
  if (length >= FullPathFirstTry) {
    Path.Reserve(length + 2);
    if (!Path.GetBuffer() || Path.GetCapacity() < length + 2) return false;
    length = platform::GetFullPath(path, length + 2, Path.GetBuffer(), &fileName);
  }
  if (length == 0 || length > Path.GetCapacity()) {
    Path.SetLength(0);
    FileNameOffset = 0;
    return true;
  }
  Path.SetLength(EString::TextLength(Path.GetBuffer()));
  FileNameOffset = fileName ? static_cast<std::uint32_t>(fileName - Path.GetBuffer()) : 0;
  if (FileNameOffset > Path.GetLength()) FileNameOffset = Path.GetLength();
  return true;
}

void ERawFile::Close() {
  platform::LockGuard guard(FileLock);
  if (!Handle) return;
  platform::CloseFile(Handle);
  Handle = nullptr;
  PositionKnown = false;
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t count) {
  platform::LockGuard guard(FileLock);
  const std::uint32_t done = platform::ReadFile(Handle, buffer, count);
  // A short read is the end of the file, or an error that moved nothing.
  Advance(done, done != 0 || count == 0);
  return done;
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t count) {
  platform::LockGuard guard(FileLock);
  const std::uint32_t done = platform::WriteFile(Handle, buffer, count);
  Advance(done, done == count);
  return done;
}

std::uint64_t ERawFile::GetLargeLength() {
  platform::LockGuard guard(FileLock);
  std::uint64_t size = 0;
  return platform::GetFileSize(Handle, &size) ? size : 0;
}

std::uint32_t ERawFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t ERawFile::SeekLarge(std::int64_t offset, int origin) {
  platform::LockGuard guard(FileLock);
  if (PositionKnown && !PositionShared) {
    // Asking where the file is, or moving to where it already is.
    if (origin == seekCurrent && offset == 0) return Position;
    if (origin == seekBegin && offset >= 0 && static_cast<std::uint64_t>(offset) == Position) return Position;
  }
  std::uint64_t position = 0;
  if (!platform::MoveFilePointer(Handle, offset, origin, &position)) {
    PositionKnown = false;
    return 0;
  }
  Position = position;
  PositionKnown = Handle != nullptr;
  return position;
}

std::uint32_t ERawFile::Seek(std::int32_t offset, int origin) { return static_cast<std::uint32_t>(SeekLarge(offset, origin)); }

std::uint64_t ERawFile::GetLargePosition() { return SeekLarge(0, seekCurrent); }

std::uint32_t ERawFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

int ERawFile::SetEndOfFile() { return platform::SetEndOfFile(Handle) ? 0 : 1; }

OSLFileObject* ERawFile::Duplicate() {
  platform::LockGuard guard(FileLock);
  ERawFile* copy = new ERawFile;
  if (!copy) return nullptr;
  copy->Path = Path;
  copy->PathPending = PathPending;
  copy->WidePath = WidePath;
  copy->FileNameOffset = FileNameOffset;
  // A reopened file has a position of its own; a duplicated handle shares
  // this object's position.
  if ((Attributes & modeRead) && (!Path.IsEmpty() || !WidePath.IsEmpty())) {
    const std::uint32_t reopen = modeRead | (Attributes & (modeWrite | shareRead | shareWrite));
    copy->Handle = WidePath.IsEmpty() ? platform::OpenFile(Path.GetBuffer(), reopen)
                                      : platform::OpenFile(WidePath.GetText(), reopen);
  }
  if (copy->Handle) {
    copy->PositionKnown = true;  // a reopened file is at its beginning
  } else {
    copy->Handle = platform::DuplicateFile(Handle);
    if (!copy->Handle) {
      delete copy;
      return nullptr;
    }
    // One position for two objects: neither may keep it.
    copy->PositionShared = PositionShared = true;
  }
  copy->Attributes = Attributes;
  return copy;
}

std::uint64_t ERawFile::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) {
  auto* disk = oslDynamicCast<ERawFile>(&target);
  if (!disk || disk == this) return OSLFileObject::CopyTo(target, count, buffer, bufferSize);
  platform::LockGuard guard(FileLock);
  platform::LockGuard targetGuard(disk->FileLock);
  const std::uint64_t done = platform::CopyFileData(Handle, disk->Handle, count, buffer, bufferSize);
  // Short, the source may have read more than the target took.
  Advance(done, done == count);
  disk->Advance(done, done == count);
  return done;
}

OSLFileObject* ERawFile::OpenRelativeFile(const char16_t* name, std::uint32_t flags) {
  if (!WidePath.IsEmpty()) {
    const EWideString path = CombinePath(GetFileDirectory(WidePath).GetText(), name);
    ERawFile* file = new ERawFile;
    if (!file) return nullptr;
    if (file->Open(path, flags) != 0) {
      delete file;
      return nullptr;
    }
    return file;
  }
  const EWideString directory(GetFileDirectory(Path));
  const EString path(CombinePath(directory.GetBuffer(), name));
  ERawFile* file = new ERawFile;
  if (!file) return nullptr;
  if (file->Open(path.GetBuffer(), flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}
