// Which encoding a text of unknown encoding is in, judged by the byte
// rules of the candidates alone.
#pragma once

#include <cstddef>

#include "core/string.h"

// Which of Shift_JIS, UTF-8, ISO-2022-JP and EUC-JP the bytes are most likely
// in: an index, or -1 when the bytes break both Shift_JIS and UTF-8 rules.
// A length of -1 takes the text up to its terminating zero.
int GuessEncoding(const char* text, std::ptrdiff_t length);
inline int GuessEncoding(const EString& text) { return GuessEncoding(text.GetText(), text.GetLength()); }
