// Conversions of single codes between Shift_JIS, EUC-JP, JIS row/cell codes
// and UTF-16. Shift_JIS and EUC-JP codes hold a double-byte character as
// (lead byte << 8) | trail byte; a JIS code holds (row << 8) | cell, or a
// single byte (0xA1-0xDF being the half-width katakana).
#pragma once

#include <cstdint>

// Double-byte Shift_JIS code to JIS code by the standard arithmetic, the row
// taken modulo 256; codes below 0x100 are returned unchanged.
std::uint16_t ShiftJISToJIS(std::uint16_t code);

// JIS code to Shift_JIS code; codes below 0x100 are returned unchanged.
std::uint16_t JISToShiftJIS(std::uint16_t code);

// EUC-JP code to JIS code: 0x8E xx gives the half-width katakana xx, a trail
// byte below 0xA0 leaves the code as it is, otherwise bit 7 of both bytes is
// cleared.
std::uint16_t EUCToJIS(std::uint16_t code);

// JIS code to EUC-JP code: a double-byte code gets bit 7 set in both bytes, a
// single byte 0xA0-0xDF becomes 0x8E00 + byte, any other byte is unchanged.
std::uint16_t JISToEUC(std::uint16_t code);

// JIS code to a UTF-16 unit; codes up to 0x7F are themselves; -1 when unmapped.
int JISToUnicode(std::uint16_t code);

// UTF-16 unit to a JIS code; units up to 0x7F are themselves; -1 when unmapped.
int UnicodeToJIS(char16_t unit);
