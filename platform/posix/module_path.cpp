/*
 * Finds the running executable's path by reading the /proc/self/exe link, returned as bytes or as
 * UTF-16, empty on failure.
 */
#include "platform/module_path.h"

#include <unistd.h>

#include <vector>

#include "platform/posix/native_path.h"

namespace platform {

std::string GetModulePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink returns the full buffer size when the target was cut, so only a shorter result is
    // known whole.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);  // possibly cut: try a larger buffer
  }
}

std::u16string GetModulePathWide() {
  std::u16string wide;
  const std::string bytes = GetModulePath();
  if (bytes.empty() || !WidePath(bytes.c_str(), &wide)) return std::u16string();
  return wide;
}

}  // namespace platform
