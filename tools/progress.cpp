/*
 * Draws a text progress bar on stderr. The constructor decides once whether it is active and draws
 * 0%, Advance adds bytes and redraws, and the destructor forces 100% and ends the line. Draw
 * writes only when the whole percentage changes.
 */
#include "tools/progress.h"

#include <cstdio>

#include "platform/terminal.h"

namespace kura_tool {

namespace {
// 16 MiB.
constexpr std::uint64_t MinimumBytes = 16u << 20;  // below this the work is quick
constexpr int BarWidth = 40;
}  // namespace

Progress::Progress(const char* label, std::uint64_t total, bool enabled)
    : Label(label), Total(total), Active(enabled && total >= MinimumBytes && platform::StandardErrorIsTerminal()) {
  if (Active) Draw();
}

Progress::~Progress() {
  if (!Active) return;
  Done = Total;
  Draw();
  std::fputc('\n', stderr);
}

void Progress::Advance(std::uint64_t bytes) {
  Done += bytes;
  if (Active) Draw();
}

void Progress::Draw() {
  // A zero total shows 100%. Done 5 of 8 gives 62%, and 62 * 40 / 100 = 24 '#' marks.
  int percent = Total ? int(Done * 100 / Total) : 100;
  // Advance may pass the total, so the percentage is capped.
  if (percent > 100) percent = 100;
  if (percent == Shown) return;
  Shown = percent;
  char bar[BarWidth + 1];
  int filled = percent * BarWidth / 100;
  for (int i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BarWidth] = '\0';
  // '\r' returns to the line start, so each draw overwrites the last.
  std::fprintf(stderr, "\rkura: %s [%s] %3d%%", Label, bar, percent);
  std::fflush(stderr);
}

}  // namespace kura_tool
