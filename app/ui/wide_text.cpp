/*
 * Converts between UTF-8, the system ANSI code page and UTF-16 with two calls to the system
 * conversion functions each: the first measures the output including its terminating zero, the
 * second fills a buffer of that size, and the zero is then cut off. Null, empty or unconvertible
 * input gives an empty string.
 */
#include "app/ui/wide_text.h"

#include <windows.h>

namespace ui {

namespace {

std::wstring Widen(UINT codePage, const char* text) {
  if (!text || !*text) return std::wstring();
  const int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  // A length of 1 is only the terminating zero; 0 means the conversion failed.
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

}  // namespace

std::wstring WidenUtf8(const char* text) { return Widen(CP_UTF8, text); }

std::string NarrowToUtf8(const wchar_t* text) {
  if (!text || !*text) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length - 1));
  return narrow;
}

std::string AnsiToUtf8(const char* text) { return NarrowToUtf8(Widen(CP_ACP, text).c_str()); }

}  // namespace ui
