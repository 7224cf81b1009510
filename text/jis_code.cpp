/*
 * Converts single character codes between Shift_JIS, EUC-JP, JIS row/cell form and UTF-16. The
 * byte encodings reach JIS codes by arithmetic on lead and trail bytes, and JIS codes reach UTF-16
 * through page tables read by LookUp. Codes of ASCII and single bytes pass through the arithmetic
 * unchanged.
 */
#include "text/jis_code.h"

#include "text/jis_tables.h"

namespace {

constexpr unsigned kFirstRow = 0x21;          // row of lead byte 0x81
constexpr unsigned kFirstUpperRow = 0x5F;     // row of lead byte 0xE0
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kFirstUpperLead = 0xE0;
constexpr unsigned kUpperLeadThreshold = 0xA0;
constexpr unsigned kSecondRowTrail = 0x9F;    // trails from here select the even row
constexpr unsigned kEucSingleShift2 = 0x8E;   // EUC-JP prefix of half-width katakana
constexpr unsigned kEucHighBits = 0x8080;

constexpr unsigned HighByte(unsigned code) { return code >> 8; }
constexpr unsigned LowByte(unsigned code) { return code & 0xFF; }

// The high byte picks a page and the low byte an entry. A null page and a zero entry both give -1,
// so no key can map to zero.
int LookUp(const std::uint16_t* const table[256], unsigned key) {
  const std::uint16_t* page = table[HighByte(key)];
  if (page == nullptr) return -1;
  const std::uint16_t value = page[LowByte(key)];
  return value != 0 ? value : -1;
}

}  // namespace

std::uint16_t ShiftJISToJIS(std::uint16_t code) {
  if (code < 0x100) return code;
  const unsigned lead = HighByte(code);
  const unsigned trail = LowByte(code);
  // Each lead byte covers two rows. For example, lead 0x88 gives row 2*(0x88-0x81)+0x21 = 0x2F,
  // and trail 0x9F then moves to row 0x30 with cell 0x21, so 0x889F becomes 0x3021.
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

std::uint16_t JISToShiftJIS(std::uint16_t code) {
  if (code < 0x100) return code;
  const unsigned row = HighByte(code);
  const unsigned cell = LowByte(code);
  // This is the inverse of ShiftJISToJIS: row 0x30 gives lead (0x31>>1)+0x70 = 0x88, and being
  // even takes trail 0x21+0x7E = 0x9F.
  const unsigned lead = ((row + 1) >> 1) + (row < kFirstUpperRow ? 0x70 : 0xB0);
  unsigned trail;
  if (row & 1) {
    trail = cell + (cell < 0x60 ? 0x1F : 0x20);
  } else {
    trail = cell + 0x7E;
  }
  return static_cast<std::uint16_t>((lead & 0xFF) << 8 | (trail & 0xFF));
}

std::uint16_t EUCToJIS(std::uint16_t code) {
  if (HighByte(code) == kEucSingleShift2) return static_cast<std::uint16_t>(LowByte(code));
  // A trail below 0xA0 is not an EUC-JP pair, so the code is returned as it is.
  if (LowByte(code) < 0xA0) return code;
  return static_cast<std::uint16_t>(code & ~kEucHighBits);
}

std::uint16_t JISToEUC(std::uint16_t code) {
  if (HighByte(code) != 0) return static_cast<std::uint16_t>(code | kEucHighBits);
  if (code >= 0xA0 && code <= 0xDF) return static_cast<std::uint16_t>(kEucSingleShift2 << 8 | code);
  return code;
}

int JISToUnicode(std::uint16_t code) {
  if (code <= 0x7F) return code;
  return LookUp(JISToUnicodeTable, code);
}

int UnicodeToJIS(char16_t unit) {
  if (unit <= 0x7F) return unit;
  return LookUp(UnicodeToJISTable, unit);
}
