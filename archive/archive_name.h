// Conversions of entry names between the stored UTF-8 form and the system
// ANSI code page the archive works in, and whether they keep a name as it
// is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive_name {

// How reading holds a stored name in the ANSI code page.
enum class NameConversion : std::uint8_t {
  Exact,    // as stored
  Invalid,  // the stored bytes are no valid UTF-8; converted by its bit rule
  Lossy,    // characters the code page lacks became its replacement
};

// The UTF-8 bytes of a stored name (no terminating zero needed) as ANSI
// code-page bytes, through UTF-16. Characters the code page lacks become
// the system's replacement; *conversion says whether the result is the
// name as stored.
std::string FromUTF8(const char* utf8, std::uint32_t size, NameConversion* conversion);

// `utf8` as UTF-16. False when it is no valid UTF-8 of characters up to
// U+FFFF (malformed or overlong sequences, surrogates, characters beyond
// 16 bits): the stored names' conversion would make another name of it.
bool DecodeUTF8(std::string_view utf8, std::u16string* wide);

// An ANSI code-page name as UTF-16. False when the bytes are no text of
// the code page: they do not come back from their conversion (invalid
// sequences, a lone lead byte).
bool ToWide(const char* ansi, std::u16string* wide);

// A UTF-16 name as ANSI code-page bytes.
std::string FromUTF16(const char16_t* name);

// An ANSI code-page name as UTF-8 bytes, through UTF-16. False when the
// name does not survive the round trip (bytes that are no text of the code
// page): stored, it would read back as another name.
bool ToUTF8(const char* ansi, std::string* utf8);

// A name from the operating system (UTF-8) as ANSI code-page bytes. False
// when the code page cannot represent it exactly or it is not valid UTF-8.
bool FromSystemName(const char* utf8, std::string* ansi);

// An ANSI code-page name as UTF-8 for the operating system.
std::string ToSystemName(const char* ansi);

}  // namespace archive_name
