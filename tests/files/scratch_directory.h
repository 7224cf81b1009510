// A private temporary directory per test, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kura::test {

// Owns one directory made by mkdtemp; copying is deleted so that only one object ever removes it.
class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kura-files-XXXXXX").string();
    // mkdtemp overwrites the trailing X's in place, which is why it gets the string's own writable
    // buffer; if it fails, Path stays empty and the destructor removes nothing.
    if (char* made = mkdtemp(pattern.data())) Path = made;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Joins with a plain "/" and does no normalising, so names may hold subdirectories such as
  // "missing/t.bin".
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  const std::string& path() const { return Path; }

private:
  std::string Path;
};

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // trunc means the file holds exactly these bytes afterwards, even when it was longer; write
  // errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, the same as an empty file.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kura::test
