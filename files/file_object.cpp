#include "files/file_object.h"

OSL_IMPLEMENT_CLASS(OSLFileObject, OSLObject, "OSLFileObject")

OSLFileObject::OSLFileObject() { FileLock.Initialize(); }

OSLFileObject::~OSLFileObject() { FileLock.Destroy(); }

int OSLFileObject::SetEndOfFile() { return 1; }

std::uint64_t OSLFileObject::GetLargeLength() { return GetLength(); }

std::uint64_t OSLFileObject::SeekLarge(std::int64_t offset, int origin) {
  return Seek(static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)), origin);
}

std::uint64_t OSLFileObject::GetLargePosition() { return GetPosition(); }

OSLFileObject* OSLFileObject::OpenRelativeFile(const char16_t* name, std::uint32_t flags) {
  return BaseFile ? BaseFile->OpenRelativeFile(name, flags) : nullptr;
}
