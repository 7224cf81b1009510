/*
 * Default behaviour shared by file objects: the large forms fall back on the 32-bit operations,
 * SetEndOfFile reports no support, CopyTo moves data through the caller's buffer, and relative
 * opens go to the base file.
 */
#include "files/file_object.h"

OSL_IMPLEMENT_CLASS(OSLFileObject, OSLObject, "OSLFileObject")

OSLFileObject::OSLFileObject() { FileLock.Initialize(); }

OSLFileObject::~OSLFileObject() { FileLock.Destroy(); }

int OSLFileObject::SetEndOfFile() { return 1; }

std::uint64_t OSLFileObject::GetLargeLength() { return GetLength(); }

std::uint64_t OSLFileObject::SeekLarge(std::int64_t offset, int origin) {
  // Only the offset's low 32 bits are kept, read as signed: an offset of 0x100000000 seeks to 0.
  return Seek(static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)), origin);
}

std::uint64_t OSLFileObject::GetLargePosition() { return GetPosition(); }

std::uint64_t OSLFileObject::CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer,
                                    std::uint32_t bufferSize) {
  std::uint64_t done = 0;
  // A null or empty buffer copies nothing.
  while (done < count && buffer && bufferSize > 0) {
    const std::uint64_t rest = count - done;
    const std::uint32_t piece = rest < bufferSize ? static_cast<std::uint32_t>(rest) : bufferSize;
    const std::uint32_t got = Read(buffer, piece);
    if (got == 0) break;
    const std::uint32_t put = target.Write(buffer, got);
    done += put;
    if (put != got) break;
  }
  return done;
}

OSLFileObject* OSLFileObject::OpenRelativeFile(const char16_t* name, std::uint32_t flags) {
  return BaseFile ? BaseFile->OpenRelativeFile(name, flags) : nullptr;
}
