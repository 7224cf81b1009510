// Code page 932 (Windows-31J) from the JIS tables, converted as Windows
// converts it: the ANSI code page of the POSIX build under a Shift_JIS
// locale (the programs install it into platform/code_page.h), the player's
// code page that the names of a patch must fit, and the code page that
// passwords are keyed in.
//
// Only the code page's own characters: the tables' JIS X 0212 cells and
// one-way entries, which Windows does not know, are left out. Characters of
// the code page that the tables lack (the NEC-selected and IBM extension
// rows, the user-defined rows after the first) have no form here either:
// refused where Windows would take them, never converted into others.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace code_page_932 {

// The conversions of platform/code_page.h. A byte that starts no character
// (a lead byte without a valid trail byte, an unmapped pair or single byte)
// becomes U+FFFD and the next byte is read on its own. A unit without a
// form becomes '?', a surrogate pair one '?'.
int ToWide(const char* source, int sourceLength, char16_t* destination, int capacity);
int FromWide(const char16_t* source, int sourceLength, char* destination, int capacity);
// 0x81-0x9F and 0xE0-0xFC, as Windows reports them.
bool IsLeadByte(unsigned char byte);

// The three as the platform's converter of code page 932.
extern const platform::AnsiConverter Converter;

// The text of `bytes`; nothing when a byte sequence is no character of the
// code page.
std::optional<std::u16string> Decode(std::string_view bytes);
// The bytes of `text`; nothing when a character has no form in the code
// page (surrogates included).
std::optional<std::string> Encode(std::u16string_view text);

// The key text of a password: Encode, except that the five characters JIS
// X 0208 and the code page give different Unicode characters (〜 ‖ ¢ £ ¬;
// the code page has them as ～ ∥ ￠ ￡ ￢) take the code page's code, as a
// password typed on Windows does. ¥ and ‾, which the code page has only as
// the ASCII \ and ~, have no form.
std::optional<std::string> EncodeKeyText(std::u16string_view text);

}  // namespace code_page_932
