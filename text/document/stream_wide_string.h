// A UTF-16 text with a reading position: the tokenizer under the XML
// reader and the general loader of whole text files.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "core/result.h"
#include "core/string.h"
#include "text/document/text_units.h"

class OSLFileObject;

// Token types reported by ScanToken and GetToken.
constexpr int tokenNone = -1;
constexpr int tokenWord = 0;
constexpr int tokenSeparators = 1;
constexpr int tokenSingle = 2;

// A set of code points 0 to 127, bit n of mask k standing for 32k + n;
// code points of 128 and above are in no set.
struct ECharacterSet {
  std::uint32_t Masks[4];

  constexpr bool Contains(char16_t c) const { return c < 128 && ((Masks[c >> 5] >> (c & 31)) & 1) != 0; }
};

class EStreamWideString : public EWideString {
  OSL_DECLARE_CLASS()

public:
  // Code points 0-32, ! " # $ % & ' ( ) * + , - . / : ; < = > [ \ ] ^ ` { | } ~ and 127.
  static constexpr ECharacterSet SeparatorSet = {{0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001}};
  // " ' ( ) , ; < > [ ] { } — each a token of its own.
  static constexpr ECharacterSet SingleTokenSet = {{0x00000000, 0x58001384, 0x28000000, 0x28000000}};

  EStreamWideString() = default;
  ~EStreamWideString() override;

  std::uint32_t GetPosition() const { return Position; }
  // Moves the reading position; a position past the end is the end.
  void SetPosition(std::uint32_t position) { Position = position < UnitCount() ? position : UnitCount(); }
  // True when the position is at the end, without skipping blanks.
  bool IsAtEnd() const { return Position >= UnitCount(); }

  // Moves over blanks (units of 32 or less); true when the end is reached.
  bool IsEOF() {
    const char16_t* text = Units();
    const std::uint32_t length = UnitCount();
    while (Position < length && text[Position] <= textunits::blankLimit) ++Position;
    return Position >= length;
  }
  // Moves forward to the next unit equal to `c` (not consumed) or the end.
  virtual void SkipToChar(char16_t c, int mode);
  // Moves over one token and returns its type (tokenNone at the end).
  // Words stop at every separator.
  virtual int ScanToken();

  // The next token after blanks; `type` (may be null) receives its type or
  // tokenNone.
  EWideString GetToken(int* type);
  // The next run of non-blank units after blanks.
  EWideString GetWord();
  // The text up to `terminator` (SkipToChar with `mode`); the terminator,
  // when present, is consumed. `found` (may be null) tells whether it was.
  EWideString GetUntil(char16_t terminator, int mode, bool* found = nullptr);
  // GetWord and GetUntil without making a string: where the text they
  // pass over starts, and its length.
  struct Span {
    std::uint32_t Start;
    std::uint32_t Length;
  };
  Span ScanWord();
  Span ScanUntil(char16_t terminator, int mode, bool* found);
  // After blanks: consumes and returns the next unit when it is one of the
  // zero-terminated `set`, else returns 0 and consumes nothing.
  char16_t CheckChar(const char16_t* set) {
    if (IsEOF()) return 0;
    const char16_t c = Buffer[Position];
    for (const char16_t* s = set; *s != 0; ++s) {
      if (*s == c) {
        ++Position;
        return c;
      }
    }
    return 0;
  }
  // Look-ahead: the radix a number at the position announces (8, 10, 16
  // or 2 by its suffix, 0 for plain decimal), -1 when there is no number.
  int GetNumberRadix() const;
  // Reads a number in `radix` (0: as GetNumberRadix announces).
  int GetInteger(int radix);

  // Reads the rest of `file` and decodes it: in `encodingName` when given,
  // else as UTF-16 after a little-endian byte-order mark, else as guessed;
  // the system code page when nothing fits. The position returns to 0.
  OSLResult LoadText(OSLFileObject* file, const char* encodingName);

  // The text as units and its length (for the reader's inner loops).
  const char16_t* Units() const { return Buffer ? Buffer : u""; }
  std::uint32_t UnitCount() const { return GetLength(); }

protected:
  // One token from the position. With `joinWords`, a word runs on over
  // "-", "." and ":" instead of ending there.
  int ScanTokenFrom(bool joinWords);

  std::uint32_t Position = 0;
};
