#include "platform/module_path.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {
// A full buffer means the name may have been cut: ask again with more room,
// up to the longest path the system has.
constexpr std::size_t LongestModulePath = 32768;
}  // namespace

std::string GetModulePath() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() >= LongestModulePath) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string GetModulePathWide() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::u16string();
    if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
    if (buffer.size() >= LongestModulePath) return std::u16string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
