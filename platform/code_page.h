// The system ANSI code page: the byte encoding of paths, registry values and
// archive names in memory, and its conversion to and from UTF-16.
#pragma once

namespace platform {

// Both conversions take (source, source length or -1, destination or null,
// capacity in destination units). A length of -1 converts through the
// terminating zero, which is converted and counted too. The result is the
// number of units the whole source produces; a null destination only counts.
// With a destination, at most `capacity` units are written, so a result
// above the capacity means the output was cut short. 0 means an empty source
// or a failure.

// Bytes to UTF-16, precomposed. Bytes the code page cannot decode become
// U+FFFD, one per byte.
int AnsiToWide(const char* source, int sourceLength, char16_t* destination, int capacity);

// UTF-16 to bytes. Characters the code page cannot represent become the
// system's default character '?'.
int WideToAnsi(const char16_t* source, int sourceLength, char* destination, int capacity);

// True when `byte` starts a two-byte character of the code page (Shift_JIS:
// 0x81-0x9F and 0xE0-0xFC). UTF-8 has no lead bytes in this sense.
bool IsLeadByte(unsigned char byte);

// POSIX only: makes the named charset (an iconv name such as "CP932" or
// "UTF-8") the ANSI code page of this process; null returns to the locale's
// charset. False when the name is unknown, or on Windows, whose code page is
// the system's.
bool SelectAnsiCodePage(const char* name);

}  // namespace platform
