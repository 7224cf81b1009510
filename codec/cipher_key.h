// Key text of the bit-shuffle cipher and its preparation from a pass phrase,
// shared by the decode and encode contexts so that both sides extend a
// short pass phrase identically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/string.h"

// Every prepared key is at least this long.
constexpr std::size_t CipherKeyMinimumLength = 32;

// Appended once to a pass phrase shorter than CipherKeyMinimumLength, before
// the derived bytes. Fixed by the format: data enciphered with another
// filler does not decipher.
constexpr std::uint8_t CipherKeyFiller = 0x7E;  // '~'

// The pass phrase used when none (or an empty one) is given: a library
// setting, "K" unless changed. Changing it changes how entries stored
// without a pass phrase are enciphered and read, so a reader and the writer
// of one archive must use the same value.
const char* ekuraGetDefaultPassPhrase();
// Null or empty restores the built-in default. The text is copied (at most
// 255 bytes are kept).
void ekuraSetDefaultPassPhrase(const char* passPhrase);

// KeyText = the pass phrase (or the default), extended to 32 bytes when
// shorter: the filler, then key[i] = key[i - 1] + key[i mod L] for
// i = L..31, L being the length with the filler. False on allocation failure.
bool ekuraPrepareCipherKey(EString& key, const char* passPhrase);
