/*
 * Writes buffers to files. WriteWhole hands ERawFile pieces of at most 1 GiB, and
 * WriteFileReplacing stages the bytes through EStagedFile, writes them with WriteWhole and commits
 * only after every piece went in.
 */
#include "tools/output_file.h"

#include <cerrno>
#include <cstring>

#include "files/staged_file.h"

namespace kura_tool {

namespace {

// Written in pieces that ERawFile::Write can take.
constexpr std::uint64_t kWritePiece = std::uint64_t(1) << 30;

}  // namespace

bool WriteWhole(ERawFile& out, const void* data, std::uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint64_t done = 0; done < size;) {
    // The last piece takes what is left: 2.5 GiB goes as 1 GiB, 1 GiB and 0.5 GiB.
    const std::uint64_t piece = size - done < kWritePiece ? size - done : kWritePiece;
    // The cast cannot cut, since a piece is at most 2^30 bytes.
    if (out.Write(bytes + done, static_cast<std::uint32_t>(piece)) != piece) return false;
    done += piece;
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, const void* data, std::uint64_t size, std::string* error) {
  EStagedFile staged;
  // Each message takes errno straight after the call that failed.
  if (staged.Open(EString(path.c_str())) != 0) {
    *error = "cannot create a file beside '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!WriteWhole(staged.GetFile(), data, size)) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (staged.Commit() != 0) {
    *error = "cannot replace '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kura_tool
