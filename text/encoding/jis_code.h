// Conversions of single codes between Shift_JIS, EUC-JP, JIS row/cell codes
// and UTF-16. Shift_JIS and EUC-JP codes hold a double-byte character as
// (lead byte << 8) | trail byte; a JIS code holds (row << 8) | cell, or a
// single byte (0xA1-0xDF being the half-width katakana).
//
// Inline: the text conversions call them once per character.
#pragma once

#include <cstdint>

#include "text/encoding/jis_tables.h"

namespace jis_detail {

constexpr unsigned kFirstRow = 0x21;         // row of lead byte 0x81
constexpr unsigned kFirstUpperRow = 0x5F;    // row of lead byte 0xE0
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kFirstUpperLead = 0xE0;
constexpr unsigned kUpperLeadThreshold = 0xA0;
constexpr unsigned kSecondRowTrail = 0x9F;   // trails from here select the even row
constexpr unsigned kEucSingleShift2 = 0x8E;  // EUC-JP prefix of half-width katakana
constexpr unsigned kEucHighBits = 0x8080;

constexpr unsigned HighByte(unsigned code) { return code >> 8; }
constexpr unsigned LowByte(unsigned code) { return code & 0xFF; }

inline int LookUp(const std::uint16_t* const table[256], unsigned key) {
  const std::uint16_t* page = table[HighByte(key)];
  if (page == nullptr) return -1;
  const std::uint16_t value = page[LowByte(key)];
  return value != 0 ? value : -1;
}

}  // namespace jis_detail

// Double-byte Shift_JIS code to JIS code by the standard arithmetic, the row
// taken modulo 256; codes below 0x100 are returned unchanged.
inline std::uint16_t ShiftJISToJIS(std::uint16_t code) {
  using namespace jis_detail;
  if (code < 0x100) return code;
  const unsigned lead = HighByte(code);
  const unsigned trail = LowByte(code);
  unsigned row = lead < kUpperLeadThreshold ? 2 * (lead - kFirstLead) + kFirstRow
                                            : 2 * (lead - kFirstUpperLead) + kFirstUpperRow;
  unsigned cell;
  if (trail < kSecondRowTrail) {
    // The gap at 0x7F: trails 0x40-0x7E and 0x80-0x9E are one run of cells.
    cell = trail - (trail < 0x80 ? 0x1F : 0x20);
  } else {
    row += 1;
    cell = trail - 0x7E;
  }
  return static_cast<std::uint16_t>((row & 0xFF) << 8 | (cell & 0xFF));
}

// JIS code to Shift_JIS code; codes below 0x100 are returned unchanged.
inline std::uint16_t JISToShiftJIS(std::uint16_t code) {
  using namespace jis_detail;
  if (code < 0x100) return code;
  const unsigned row = HighByte(code);
  const unsigned cell = LowByte(code);
  const unsigned lead = ((row + 1) >> 1) + (row < kFirstUpperRow ? 0x70 : 0xB0);
  const unsigned trail = (row & 1) ? cell + (cell < 0x60 ? 0x1F : 0x20) : cell + 0x7E;
  return static_cast<std::uint16_t>((lead & 0xFF) << 8 | (trail & 0xFF));
}

// EUC-JP code to JIS code: 0x8E xx gives the half-width katakana xx, a trail
// byte below 0xA0 leaves the code as it is, otherwise bit 7 of both bytes is
// cleared.
inline std::uint16_t EUCToJIS(std::uint16_t code) {
  using namespace jis_detail;
  if (HighByte(code) == kEucSingleShift2) return static_cast<std::uint16_t>(LowByte(code));
  if (LowByte(code) < 0xA0) return code;
  return static_cast<std::uint16_t>(code & ~kEucHighBits);
}

// JIS code to EUC-JP code: a double-byte code gets bit 7 set in both bytes, a
// single byte 0xA0-0xDF becomes 0x8E00 + byte, any other byte is unchanged.
inline std::uint16_t JISToEUC(std::uint16_t code) {
  using namespace jis_detail;
  if (HighByte(code) != 0) return static_cast<std::uint16_t>(code | kEucHighBits);
  if (code >= 0xA0 && code <= 0xDF) return static_cast<std::uint16_t>(kEucSingleShift2 << 8 | code);
  return code;
}

// JIS code to a UTF-16 unit; codes up to 0x7F are themselves; -1 when unmapped.
inline int JISToUnicode(std::uint16_t code) {
  if (code <= 0x7F) return code;
  return jis_detail::LookUp(JISToUnicodeTable, code);
}

// UTF-16 unit to a JIS code; units up to 0x7F are themselves; -1 when unmapped.
inline int UnicodeToJIS(char16_t unit) {
  if (unit <= 0x7F) return unit;
  return jis_detail::LookUp(UnicodeToJISTable, unit);
}
