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

// A code page whose conversions live above this layer (the project's own
// tables), with the three operations above and their conventions.
struct AnsiConverter {
  int (*ToWide)(const char* source, int sourceLength, char16_t* destination, int capacity);
  int (*FromWide)(const char16_t* source, int sourceLength, char* destination, int capacity);
  bool (*IsLeadByte)(unsigned char byte);
};

// POSIX: `converter` serves Windows code page `codePage` from now on, in
// place of iconv, whenever the locale or SelectAnsiCodePage selects a
// charset of that code page (932: CP932, SHIFT_JIS, SJIS, MS932,
// WINDOWS-31J and their spellings), the current selection included; null
// returns that code page to iconv. The converter must outlive its use.
// Windows: no effect; the system converts.
void InstallAnsiConverter(int codePage, const AnsiConverter* converter);

// POSIX only: makes the named charset (an iconv name such as "CP932" or
// "UTF-8") the ANSI code page of this process; null returns to the locale's
// charset. False when the name is unknown (to iconv and to the installed
// converters), or on Windows, whose code page is the system's.
bool SelectAnsiCodePage(const char* name);

}  // namespace platform
