// UTF-8 without the operating system, for the archive's stored names and the
// utf-8 document encoding.
#pragma once

#include "core/string.h"

// Both raw forms take (source, source length or -1, destination or null,
// capacity in destination units). A length of -1 converts through the
// terminating zero, which is converted and counted too. The result is the
// number of units the whole source produces; at most `capacity` are written.

// Each UTF-16 unit on its own as one to three bytes; a surrogate half
// becomes a three-byte sequence of its own.
int UnicodeToUTF8(const char16_t* source, int sourceLength, char* destination, int capacity);

// Byte by byte: below 0x80 one unit; otherwise the lead byte announces
// 1 + (set bits from bit 5 down) following bytes, at most five, and each
// following byte present contributes its low six bits. The value is cut to
// 16 bits. Followers are not checked, so malformed input never fails.
int UTF8ToUnicode(const char* source, int sourceLength, char16_t* destination, int capacity);

EString UnicodeToUTF8(const char16_t* text);
EString UnicodeToUTF8(const EWideString& text);
EWideString UTF8ToUnicode(const char* text);
EWideString UTF8ToUnicode(const char* text, std::uint32_t length);
