// A progress bar on stderr, shown only to a person watching a long run.
#pragma once

#include <cstdint>

namespace kura_tool {

class Progress {
public:
  // Shown when `enabled`, stderr is a terminal and `total` is large enough
  // for the wait to be noticed.
  Progress(const char* label, std::uint64_t total, bool enabled);
  ~Progress();
  void Advance(std::uint64_t bytes);

private:
  void Draw();

  const char* Label;
  std::uint64_t Total;
  std::uint64_t Done = 0;
  int Shown = -1;  // the percentage drawn last
  bool Active;
};

}  // namespace kura_tool
