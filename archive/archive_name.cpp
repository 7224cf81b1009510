/*
 * Converts entry names between stored UTF-8 bytes, UTF-16 and the system ANSI code page. Each
 * check works by round trip: a result counts as exact or valid only when converting it back gives
 * the input again. ASCII text skips the system converters entirely. Invalid, empty or oversized
 * input yields an empty string rather than an error.
 */
#include "archive/archive_name.h"

#include <climits>
#include <cstring>
#include <utility>

#include "core/utf8.h"
#include "platform/code_page.h"

namespace archive_name {

namespace {

// The conversions count their output first, then fill it.
std::u16string Utf8ToWide(const char* utf8, std::size_t size) {
  // The converters take int lengths, so a longer input is refused. Empty input also yields an
  // empty string.
  if (size == 0 || size > INT_MAX) return {};
  int n = UTF8ToUnicode(utf8, int(size), nullptr, 0);
  std::u16string wide(std::size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) UTF8ToUnicode(utf8, int(size), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const std::u16string& wide) {
  // Each UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps the counted output
  // within int.
  if (wide.empty() || wide.size() > INT_MAX / 3) return {};
  int n = UnicodeToUTF8(wide.data(), int(wide.size()), nullptr, 0);
  std::string utf8(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) UnicodeToUTF8(wide.data(), int(wide.size()), utf8.data(), n);
  return utf8;
}

bool IsASCII(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool IsASCII(const std::u16string& text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

// Every ANSI code page holds ASCII as it is: most names need no call into
// the system's converters, each of which runs twice (count, then fill).
std::u16string AnsiToWide(const char* ansi, std::size_t size) {
  if (size == 0 || size > INT_MAX) return {};
  if (IsASCII(ansi, size)) return std::u16string(ansi, ansi + size);
  int n = platform::AnsiToWide(ansi, int(size), nullptr, 0);
  std::u16string wide(std::size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) platform::AnsiToWide(ansi, int(size), wide.data(), n);
  return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
  // Keeps four bytes per unit within int, so the counted output cannot overflow.
  if (wide.empty() || wide.size() > INT_MAX / 4) return {};
  if (IsASCII(wide)) return std::string(wide.begin(), wide.end());
  int n = platform::WideToAnsi(wide.data(), int(wide.size()), nullptr, 0);
  std::string ansi(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) platform::WideToAnsi(wide.data(), int(wide.size()), ansi.data(), n);
  return ansi;
}

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

}  // namespace

// The result is Exact for ASCII, and Invalid for bytes that are not valid UTF-8 (still converted
// as best the converter can). Otherwise it is Exact only when the ANSI result reads back as the
// same characters; e.g. a character missing from the code page makes it Lossy.
std::string FromUTF8(const char* utf8, std::uint32_t size, NameConversion* conversion) {
  if (IsASCII(utf8, size)) {
    *conversion = NameConversion::Exact;
    return std::string(utf8, size);
  }
  std::u16string wide;
  if (!DecodeUTF8(std::string_view(utf8, size), &wide)) {
    *conversion = NameConversion::Invalid;
    return WideToAnsi(Utf8ToWide(utf8, size));
  }
  std::string ansi = WideToAnsi(wide);
  *conversion = AnsiToWide(ansi.data(), ansi.size()) == wide ? NameConversion::Exact : NameConversion::Lossy;
  return ansi;
}

bool DecodeUTF8(std::string_view utf8, std::u16string* wide) {
  std::u16string decoded = Utf8ToWide(utf8.data(), utf8.size());
  // Only valid UTF-8 comes back from its units; surrogates come back too
  // but name no character.
  if (WideToUtf8(decoded) != utf8) return false;
  for (char16_t unit : decoded) {
    if (IsSurrogate(unit)) return false;
  }
  *wide = std::move(decoded);
  return true;
}

bool ToWide(const char* ansi, std::u16string* wide) {
  const std::size_t size = std::strlen(ansi);
  std::u16string decoded = AnsiToWide(ansi, size);
  // Refuses ANSI bytes that the code page does not map back to themselves, leaving *wide
  // untouched.
  if (WideToAnsi(decoded) != std::string_view(ansi, size)) return false;
  *wide = std::move(decoded);
  return true;
}

std::string FromUTF16(const char16_t* name) {
  std::u16string wide(name);
  return WideToAnsi(wide);
}

bool ToUTF8(const char* ansi, std::string* utf8) {
  std::u16string wide;
  // On refusal *utf8 keeps its old value.
  if (!ToWide(ansi, &wide)) return false;
  *utf8 = WideToUtf8(wide);
  return true;
}

bool FromSystemName(const char* utf8, std::string* ansi) {
  std::u16string wide;
  // Succeeds only for valid UTF-8 that the code page holds exactly; otherwise *ansi is left as it
  // was.
  if (!DecodeUTF8(utf8, &wide)) return false;
  std::string converted = WideToAnsi(wide);
  if (AnsiToWide(converted.data(), converted.size()) != wide) return false;
  *ansi = converted;
  return true;
}

// Unchecked: bytes the code page cannot map are passed on as the converters render them.
std::string ToSystemName(const char* ansi) { return WideToUtf8(AnsiToWide(ansi, std::strlen(ansi))); }

}  // namespace archive_name
