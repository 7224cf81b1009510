#include "platform/posix/native_path.h"

#include <cerrno>
#include <cstring>

#include "platform/code_page.h"

namespace platform {
namespace {

// Every charset a process may select spells ASCII as ASCII: most paths
// need no converter at all.
template <class Unit>
bool IsAscii(const Unit* text) {
  for (; *text; ++text) {
    if (static_cast<std::uint32_t>(*text) >= 0x80) return false;
  }
  return true;
}

std::string ToBytes(const char16_t* text) {
  const int needed = WideToAnsi(text, -1, nullptr, 0);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  WideToAnsi(text, -1, bytes.data(), needed);
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

std::u16string ToWide(const char* bytes) {
  const int needed = AnsiToWide(bytes, -1, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  AnsiToWide(bytes, -1, wide.data(), needed);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  return wide;
}

}  // namespace

bool NativePath(const char16_t* path, std::string* bytes) {
  bytes->clear();
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  if (IsAscii(path)) {
    for (const char16_t* unit = path; *unit; ++unit) bytes->push_back(static_cast<char>(*unit));
    return true;
  }
  // The converter puts '?' where it has no character: only a text that
  // comes back unchanged names this file and no other.
  std::string converted = ToBytes(path);
  if (converted.empty() || ToWide(converted.c_str()) != path) {
    errno = EILSEQ;
    return false;
  }
  *bytes = std::move(converted);
  return true;
}

bool WidePath(const char* bytes, std::u16string* path) {
  path->clear();
  if (!bytes) return false;
  if (IsAscii(bytes)) {
    for (const char* unit = bytes; *unit; ++unit) path->push_back(static_cast<char16_t>(*unit));
    return true;
  }
  std::u16string converted = ToWide(bytes);
  if (converted.empty() || ToBytes(converted.c_str()) != bytes) return false;
  *path = std::move(converted);
  return true;
}

}  // namespace platform
