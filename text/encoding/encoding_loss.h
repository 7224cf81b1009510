// Where a conversion of encoding.h loses text. The conversions never fail:
// bytes that are not valid in an encoding and characters that an encoding
// has no code for still produce output, by fixed rules. A caller that must
// not lose text silently asks here first where that would happen.
#pragma once

#include <cstddef>

struct EncodingLoss {
  // Byte sequences or units that the conversion turns into "?".
  std::ptrdiff_t Replaced = 0;
  // Byte sequences read as, or units written as, some other character.
  std::ptrdiff_t Misread = 0;
  // Bytes the conversion leaves out (an odd last byte of UTF-16).
  std::ptrdiff_t Dropped = 0;
  // Offset of the first loss (bytes when decoding, units when encoding),
  // or -1 when nothing is lost.
  std::ptrdiff_t First = -1;

  std::ptrdiff_t Total() const { return Replaced + Misread + Dropped; }
};

// Decoding `length` bytes in encoding `index` (0-4): the byte sequences
// that have no character in it. Shift_JIS, EUC-JP and ISO-2022-JP codes
// without a mapping become "?"; malformed UTF-8 (also overlong forms and
// characters beyond U+FFFF, which its 16-bit rule cannot hold), a lone
// EUC-JP lead byte at the end and 8-bit bytes in one-byte ISO-2022-JP are
// read as other characters. An index outside 0-4 finds nothing.
EncodingLoss FindDecodingLoss(int index, const char* bytes, std::ptrdiff_t length);

// Encoding `length` UTF-16 units in encoding `index` (0-4): units without a
// code in Shift_JIS, EUC-JP or ISO-2022-JP (written as "?"), and units that
// ISO-2022-JP output can only hold as 8-bit bytes, which read back as other
// characters (the half-width katakana among them). UTF-8 and UTF-16 hold
// every unit.
EncodingLoss FindEncodingLoss(int index, const char16_t* units, std::ptrdiff_t length);
