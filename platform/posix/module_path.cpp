#include "platform/module_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string GetModulePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);  // possibly cut: try a larger buffer
  }
}

}  // namespace platform
