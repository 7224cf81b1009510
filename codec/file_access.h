// The codec's two calls into file objects, kept apart so that the contexts
// need only a declaration of OSLFileObject.
#pragma once

#include <cstdint>

class OSLFileObject;

std::uint32_t ekuraReadFile(OSLFileObject* file, void* buffer, std::uint32_t count);
std::uint32_t ekuraWriteFile(OSLFileObject* file, const void* bytes, std::uint32_t count);
