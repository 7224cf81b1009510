// A file the tool creates and writes from start to end. Written through the
// C library rather than ERawFile, whose POSIX create truncates the new file
// explicitly: on ext4 a truncation to zero makes the close start write-back
// at once (auto_da_alloc), which doubled the time of extracting many files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kura_tool {

// Writes `size` bytes as the file `path` through a new file beside it that
// is moved over `path` only when complete: a failure leaves an existing
// file as it was and creates none. False with a message in *error.
bool WriteFileReplacing(const std::string& path, const void* data, std::uint64_t size, std::string* error);

class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(const std::string& path);
  // False when not every byte was taken.
  bool Write(const void* data, std::uint32_t size);
  // False when the last bytes could not be written.
  bool Close();

private:
  std::FILE* File = nullptr;
};

}  // namespace kura_tool
