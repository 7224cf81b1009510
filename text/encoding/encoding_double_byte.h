// Shift_JIS and EUC-JP conversions of whole buffers, the bulk of
// DecodeBytes/EncodeUnits for those two encodings (text/encoding/encoding.h).
//
// Each converts the `n` bytes or units at `s`, stores as much of the result
// as fits in `capacity` at `out` (null stores nothing) and returns the number
// of units or bytes that the whole source produces. No terminator is added.
//
// The characters are found a 64-byte block at a time: a block's lead bytes
// are classified at once and the pair starts derived from them with a few
// word operations (encoding_blocks.h), so neither the counting pass nor
// the converting pass carries a byte-by-byte dependency; each character then
// costs one load from a flat table indexed by its first two bytes (decoding)
// or by the unit (encoding).
#pragma once

#include <cstddef>

namespace encoding_detail {

std::ptrdiff_t DecodeShiftJIS(const unsigned char* s, std::ptrdiff_t n, char16_t* out, std::ptrdiff_t capacity);
std::ptrdiff_t DecodeEUC(const unsigned char* s, std::ptrdiff_t n, char16_t* out, std::ptrdiff_t capacity);

std::ptrdiff_t EncodeShiftJIS(const char16_t* s, std::ptrdiff_t n, unsigned char* out, std::ptrdiff_t capacity);
std::ptrdiff_t EncodeEUC(const char16_t* s, std::ptrdiff_t n, unsigned char* out, std::ptrdiff_t capacity);

// At least the bytes that the units encode to in either encoding, found
// much faster than the exact count: one per unit and two per unit above
// 0x7F (exact unless the text has half-width katakana or unmapped units).
std::ptrdiff_t EncodedSizeBound(const char16_t* s, std::ptrdiff_t n);

}  // namespace encoding_detail
