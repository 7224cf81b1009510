#include "archive/archive_name.h"

#include <climits>
#include <cstring>
#include <vector>

#include "core/utf8.h"
#include "platform/code_page.h"

namespace archive_name {

namespace {

// The conversions count their output first, then fill it.
std::u16string Utf8ToWide(const char* utf8, std::size_t size) {
  if (size == 0 || size > INT_MAX) return {};
  int n = UTF8ToUnicode(utf8, int(size), nullptr, 0);
  std::u16string wide(std::size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) UTF8ToUnicode(utf8, int(size), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const std::u16string& wide) {
  if (wide.empty() || wide.size() > INT_MAX / 3) return {};
  int n = UnicodeToUTF8(wide.data(), int(wide.size()), nullptr, 0);
  std::string utf8(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) UnicodeToUTF8(wide.data(), int(wide.size()), utf8.data(), n);
  return utf8;
}

std::u16string AnsiToWide(const char* ansi, std::size_t size) {
  if (size == 0 || size > INT_MAX) return {};
  int n = platform::AnsiToWide(ansi, int(size), nullptr, 0);
  std::u16string wide(std::size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) platform::AnsiToWide(ansi, int(size), wide.data(), n);
  return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
  if (wide.empty() || wide.size() > INT_MAX / 4) return {};
  int n = platform::WideToAnsi(wide.data(), int(wide.size()), nullptr, 0);
  std::string ansi(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) platform::WideToAnsi(wide.data(), int(wide.size()), ansi.data(), n);
  return ansi;
}

}  // namespace

std::string FromUTF8(const char* utf8, std::uint32_t size) { return WideToAnsi(Utf8ToWide(utf8, size)); }

std::string FromUTF16(const char16_t* name) {
  std::u16string wide(name);
  return WideToAnsi(wide);
}

bool ToUTF8(const char* ansi, std::string* utf8) {
  std::size_t size = std::strlen(ansi);
  std::u16string wide = AnsiToWide(ansi, size);
  if (WideToAnsi(wide) != std::string(ansi, size)) return false;
  *utf8 = WideToUtf8(wide);
  return true;
}

bool FromSystemName(const char* utf8, std::string* ansi) {
  std::size_t size = std::strlen(utf8);
  std::u16string wide = Utf8ToWide(utf8, size);
  // Malformed UTF-8 and characters beyond 16 bits do not come back.
  if (WideToUtf8(wide) != std::string(utf8, size)) return false;
  std::string converted = WideToAnsi(wide);
  if (AnsiToWide(converted.data(), converted.size()) != wide) return false;
  *ansi = converted;
  return true;
}

std::string ToSystemName(const char* ansi) { return WideToUtf8(AnsiToWide(ansi, std::strlen(ansi))); }

}  // namespace archive_name
