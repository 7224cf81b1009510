// Whole files the tool writes in one go.
#pragma once

#include <cstdint>
#include <string>

class ERawFile;

namespace kura_tool {

// Writes all `size` bytes to `out`, in pieces ERawFile::Write can take.
// False when any piece was not taken whole.
bool WriteWhole(ERawFile& out, const void* data, std::uint64_t size);

// Writes `size` bytes as the file `path`. The bytes are staged beside it and
// take its name only when complete: a failure, or the process dying midway,
// leaves an existing file as it was and creates none. False with a message
// in *error.
bool WriteFileReplacing(const std::string& path, const void* data, std::uint64_t size, std::string* error);

}  // namespace kura_tool
