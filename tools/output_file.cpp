#include "tools/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// Written in pieces that OutputFile::Write can take.
constexpr std::uint64_t kWritePiece = std::uint64_t(1) << 30;

fs::path TemporaryBeside(const fs::path& destination) {
  for (unsigned i = 0;; ++i) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path candidate = destination;
    candidate += ".kura-" + std::to_string(stamp) + "-" + std::to_string(i) + ".tmp";
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

bool WriteAll(OutputFile& out, const void* data, std::uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = size - done < kWritePiece ? size - done : kWritePiece;
    if (!out.Write(bytes + done, static_cast<std::uint32_t>(piece))) return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const void* data, std::uint64_t size, std::string* error) {
  const fs::path target(path);
  const fs::path temporary = TemporaryBeside(target);
  OutputFile out;
  if (!out.Create(temporary.string())) {
    *error = "cannot create a file beside '" + path + "': " + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(out, data, size);
  int failure = written ? 0 : errno;
  const bool closed = out.Close();
  if (written && !closed) failure = errno;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temporary, ec);
    *error = "cannot write '" + path + "': " + std::strerror(failure);
    return false;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    *error = "cannot replace '" + path + "': " + ec.message();
    return false;
  }
  return true;
}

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
