/*
 * Thin forwards to the file object's Read and Write; callers check the file pointer first.
 */
#include "codec/file_access.h"

#include "files/file_object.h"

std::uint32_t ekuraReadFile(OSLFileObject* file, void* buffer, std::uint32_t count) { return file->Read(buffer, count); }

std::uint32_t ekuraWriteFile(OSLFileObject* file, const void* bytes, std::uint32_t count) {
  return file->Write(bytes, count);
}
