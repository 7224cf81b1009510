/*
 * Converts between the system ANSI code page and UTF-16 with the Win32 conversion calls. Each
 * conversion first asks for the needed length. ConvertCut then converts directly or, when room is
 * short, through a full-size scratch buffer. The code page is always the system's, so installing a
 * converter does nothing and selecting a code page always fails.
 */
#include "platform/code_page.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are wchar_t on Windows");

// Windows fails a conversion into a buffer that is too small; convert into
// room of the full size and keep what fits, so both seams behave alike.
template <class Unit, class ConvertFn>
int ConvertCut(int needed, Unit* destination, int capacity, ConvertFn convert) {
  // A null destination or a failed length query returns the count unchanged, so the call serves as
  // a size query.
  if (!destination || needed <= 0) return needed;
  if (needed <= capacity) return convert(destination, capacity);
  std::vector<Unit> whole(static_cast<std::size_t>(needed));
  int made = convert(whole.data(), needed);
  // With needed 10 and capacity 4, the first four units are copied and 10 is returned, and the cut
  // part has no terminator.
  for (int i = 0; i < capacity && i < made; ++i) destination[i] = whole[static_cast<std::size_t>(i)];
  return made;
}

}  // namespace

int AnsiToWide(const char* source, int sourceLength, char16_t* destination, int capacity) {
  if (!source || sourceLength == 0) return 0;
  int needed = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, source, sourceLength, nullptr, 0);
  return ConvertCut(needed, destination, capacity, [&](char16_t* out, int room) {
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, source, sourceLength, reinterpret_cast<wchar_t*>(out), room);
  });
}

int WideToAnsi(const char16_t* source, int sourceLength, char* destination, int capacity) {
  if (!source || sourceLength == 0) return 0;
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(source);
  int needed = WideCharToMultiByte(CP_ACP, 0, wide, sourceLength, nullptr, 0, nullptr, nullptr);
  return ConvertCut(needed, destination, capacity, [&](char* out, int room) {
    return WideCharToMultiByte(CP_ACP, 0, wide, sourceLength, out, room, nullptr, nullptr);
  });
}

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

void InstallAnsiConverter(int, const AnsiConverter*) {}

bool SelectAnsiCodePage(const char*) { return false; }

}  // namespace platform
