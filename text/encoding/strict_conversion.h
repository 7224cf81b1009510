// Conversions that refuse what they cannot convert exactly. The
// conversions of encoding.h follow fixed lenient rules that the document
// code relies on (malformed bytes still give characters, UTF-8 holds only
// 16-bit units, unmapped characters become "?"); a tool that converts text
// for a person must instead convert correctly or say where it cannot.
//
// Here bytes are taken only in their valid forms: Shift_JIS and EUC-JP
// pairs in their lead and trail ranges and mapped by the JIS tables,
// ISO-2022-JP with the escapes of ASCII, JIS-Roman and JIS X 0208 only and
// 7-bit bytes, well-formed UTF-8 up to U+10FFFF (four-byte sequences as
// surrogate pairs), and UTF-16 with its surrogates paired. A character has
// a form in a target when it converts to bytes that are valid there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "core/string.h"

// Where a strict conversion could not go on.
struct ConversionFault {
  // Byte sequences not valid in the source, or characters without a form
  // in the target.
  std::ptrdiff_t Count = 0;
  // The first: its offset (bytes when decoding, UTF-16 units when
  // encoding) and length, or -1 and 0.
  std::ptrdiff_t First = -1;
  std::ptrdiff_t FirstLength = 0;
  // Encoding: the first character without a form (a whole code point for
  // a surrogate pair).
  char32_t Character = 0;
};

// Decodes `length` bytes of encoding `index` (0-4) into `text`. Damaged
// when some byte sequence is not valid in it (`fault` says which, `text`
// is then incomplete); InvalidArgument for an index outside 0-4;
// OutOfMemory or LimitExceeded when the text cannot be held.
Status DecodeStrict(int index, const char* bytes, std::ptrdiff_t length, EWideString& text, ConversionFault* fault);

// Encodes `text` in encoding `index` (0-4) into `bytes`; a surrogate pair
// becomes one four-byte UTF-8 sequence. Damaged when some character has no
// form there (`fault` says which; nothing is written). With
// `keepLoneSurrogates`, a lone surrogate goes into UTF-8 and UTF-16 as the
// lenient rules put it instead of failing.
Status EncodeStrict(int index, const EWideString& text, EString& bytes, ConversionFault* fault,
                    bool keepLoneSurrogates = false);
