#include "codec/file_access.h"

#if __has_include("files/file_object.h")
#include "files/file_object.h"
std::uint32_t ekuraReadFile(OSLFileObject* file, void* buffer, std::uint32_t count) { return file->Read(buffer, count); }
std::uint32_t ekuraWriteFile(OSLFileObject* file, const void* bytes, std::uint32_t count) {
  return file->Write(bytes, count);
}
#else
// TEMPORARY until the file objects land.
std::uint32_t ekuraReadFile(OSLFileObject*, void*, std::uint32_t) { return 0; }
std::uint32_t ekuraWriteFile(OSLFileObject*, const void*, std::uint32_t) { return 0; }
#endif
