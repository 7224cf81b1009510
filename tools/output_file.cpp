#include "tools/output_file.h"

namespace kura_tool {

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path) {
  Close();
  File = std::fopen(path.c_str(), "wb");
  if (!File) return false;
  // The callers write whole pieces; a second buffer would only copy them.
  std::setvbuf(File, nullptr, _IONBF, 0);
  return true;
}

bool OutputFile::Write(const void* data, std::uint32_t size) {
  return File && std::fwrite(data, 1, size, File) == size;
}

bool OutputFile::Close() {
  if (!File) return true;
  bool ok = std::fclose(File) == 0;
  File = nullptr;
  return ok;
}

}  // namespace kura_tool
