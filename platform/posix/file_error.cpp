/*
 * Translates errno into the portable FileError categories and back, and exposes the raw errno as a
 * system error code and as text. Every function here only reads or writes errno, so it must run
 * before any other call that could change it.
 */
#include "platform/file_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

// Several errno values fold into one category, so a round trip through SetLastFileError keeps the
// category but not the exact code: EROFS becomes AccessDenied, which sets EACCES.
FileError LastFileError() {
  switch (errno) {
    case 0:
      return FileError::None;
    case ENOENT:
    case ENOTDIR:
      return FileError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::AccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return FileError::InUse;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return FileError::NoSpace;
    case EILSEQ:
      return FileError::Unnamable;
    default:
      return FileError::Other;
  }
}

void SetLastFileError(FileError error) {
  switch (error) {
    case FileError::None: errno = 0; break;
    case FileError::NotFound: errno = ENOENT; break;
    case FileError::AccessDenied: errno = EACCES; break;
    case FileError::InUse: errno = EBUSY; break;
    case FileError::NoSpace: errno = ENOSPC; break;
    case FileError::Unnamable: errno = EILSEQ; break;
    case FileError::Other: errno = EIO; break;
  }
}

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }

void RestoreLastSystemError(std::uint32_t code) { errno = static_cast<int>(code); }

std::string LastFileErrorText() { return errno == 0 ? std::string() : std::string(std::strerror(errno)); }

}  // namespace platform
