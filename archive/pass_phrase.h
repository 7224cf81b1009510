// A pass phrase as the two ciphers key on it: the bit-shuffle cipher on its
// bytes, the word cipher on its UTF-16 text. Given as system ANSI text, as
// the published interfaces take it, the text is the bytes' conversion. A
// caller that keys in another code page than the system's (kura keys in
// code page 932 whatever the locale) gives both, so that each cipher keys
// as it would where that code page is the system's.
#pragma once

#include "core/string.h"

struct PassPhrase {
  // None: the bit-shuffle cipher's default pass phrase, an empty word-cipher
  // key.
  PassPhrase() = default;
  // System ANSI text, or null for none. Implicit, as the published
  // interfaces pass their password on.
  PassPhrase(const char* ansi) : Bytes(ansi) {}
  // Key bytes and the text they stand for, both zero-terminated.
  PassPhrase(const char* bytes, const char16_t* text) : Bytes(bytes), Text(text) {}

  // The text the word cipher keys on: Text, else Bytes converted from the
  // system ANSI code page (empty for none).
  EWideString WordCipherText() const;

  const char* Bytes = nullptr;     // zero-terminated; null: none
  const char16_t* Text = nullptr;  // zero-terminated; null: from Bytes
};
