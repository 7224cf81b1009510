#include "archive/safe_entry_name.h"

#include <cstring>
#include <initializer_list>

#include "platform/code_page.h"

namespace archive_name {

namespace {

constexpr unsigned char FirstPrintable = 0x20;
constexpr unsigned char Delete = 0x7F;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualsNoCase(const char* text, std::size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The part before the first dot names the device ("nul.txt" is NUL too).
bool IsDeviceName(const char* name) {
  const char* dot = std::strchr(name, '.');
  std::size_t length = dot ? std::size_t(dot - name) : std::strlen(name);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualsNoCase(name, length, device)) return true;
  }
  if (length == 4 && name[3] >= '1' && name[3] <= '9') {
    if (EqualsNoCase(name, 3, "COM") || EqualsNoCase(name, 3, "LPT")) return true;
  }
  return false;
}

}  // namespace

bool IsSafeEntryName(const char* name) {
  if (!name || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    if (platform::IsLeadByte(byte) && i + 1 < length) {
      ++i;  // a double-byte character: its trail byte may be 0x5C
      continue;
    }
    if (byte < FirstPrintable || byte == Delete) return false;
    if (byte == '\\' || byte == '/' || byte == ':') return false;
  }
  char last = name[length - 1];
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(name);
}

}  // namespace archive_name
