/*
 * Converts between plain UTF-16 text and the two escaped forms of the tagged-text format: XML
 * entity and decimal references, and C-style backslash escapes. Each direction finds the next unit
 * that needs work, copies the run before it in one append, then handles that one unit. The
 * unescapers build a new string reserved to the input length, because neither makes the text
 * longer. The escapers write through Appender, which tracks how many units should have arrived, so
 * a dropped append makes the result false.
 */
#include "text/document/markup_escape.h"
#include "text/document/text_units.h"

namespace {

constexpr char16_t kReferenceOpen = u'&';
constexpr char16_t kReferenceClose = u';';
constexpr char16_t kNumericMark = u'#';
constexpr char16_t kEscape = u'\\';
// Digits after \ooo and \x that one escape reads at most.
constexpr int kMaxEscapeDigits = 3;

struct Entity {
  const char16_t* Name;
  std::uint32_t Length;
  char16_t Character;
};

// In table order; "nbsp" is read as a plain space and never written.
constexpr Entity kEntities[] = {
    {u"lt", 2, u'<'}, {u"gt", 2, u'>'}, {u"quot", 4, u'"'}, {u"amp", 3, u'&'}, {u"nbsp", 4, u' '},
};

bool IsOctalDigit(char16_t c) { return c >= u'0' && c <= u'7'; }

// Appends to a string and counts what should be there: a string that
// cannot grow drops an append, and the count tells.
class Appender {
public:
  // Wanted starts at the existing length, so text already in `out` counts as present.
  explicit Appender(EWideString& out) : Out(out), Wanted(out.GetLength()) {}

  void Put(char16_t unit) { Put(&unit, 1); }
  void Put(const char16_t* units, std::uint32_t count) {
    Out.Append(units, count);
    Wanted += count;
  }
  // For string literals: N counts the terminator, so u"&lt;" (N = 5) puts four units.
  template <std::size_t N>
  void Put(const char16_t (&text)[N]) {
    Put(text, N - 1);
  }
  // Whether everything put is there.
  bool Complete() const { return Out.GetLength() == Wanted; }

private:
  EWideString& Out;
  std::uint64_t Wanted;
};

// The letter form of a C escape for `c`, or 0.
char16_t LetterEscapeFor(char16_t c) {
  switch (c) {
    case u'"': return u'"';
    case u'\'': return u'\'';
    case u'\n': return u'n';
    case u'\r': return u'r';
    case u'\t': return u't';
    case u'\\': return u'\\';
    default: return 0;
  }
}

// The character a letter after a backslash stands for, or 0.
char16_t LetterEscapeValue(char16_t c) {
  // None of the results is 0, so UnescapeC can take 0 as "not a letter escape" and go on to test
  // for octal and hex digits.
  switch (c) {
    case u'n': return u'\n';
    case u'r': return u'\r';
    case u't': return u'\t';
    case u'v': return u'\v';
    case u'b': return u'\b';
    case u'a': return u'\a';
    case u'f': return u'\f';
    case u'?':
    case u'\\':
    case u'"':
    case u'\'': return c;
    default: return 0;
  }
}

// Digits come out least significant first and are then put in reverse, so 10 fills '0','1' and
// writes "10". The do-while writes "0" for zero.
void PutDecimal(Appender& out, unsigned value) {
  char16_t digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) out.Put(digits[--count]);
}

}  // namespace

// Matches only when the length and every unit are equal, so "l" and "ltx" never match "lt". The
// result is widened to int so that -1 can mean no entity.
int FindEntity(const char16_t* name, std::uint32_t length) {
  for (const Entity& entity : kEntities) {
    if (entity.Length != length) continue;
    std::uint32_t i = 0;
    while (i < length && name[i] == entity.Name[i]) ++i;
    if (i == length) return entity.Character;
  }
  return -1;
}

EWideString UnescapeXML(const EWideString& value) {
  const char16_t* text = value.GetText();
  const std::uint32_t length = value.GetLength();
  EWideString out;
  out.Reserve(length);
  std::uint32_t i = 0;
  // Each pass copies the text up to the next "&" and then handles one reference: "a &lt; b" gives
  // "a < b", "& amp ;" gives "&" after trimming, and "&#65;" gives "A".
  while (i < length) {
    std::uint32_t run = i;
    while (run < length && text[run] != kReferenceOpen) ++run;
    out.Append(text + i, run - i);
    if (run == length) break;
    i = run;  // at "&"
    std::uint32_t close = i + 1;
    while (close < length && text[close] != kReferenceClose) ++close;
    if (close == length) {  // no ";" after it: the rest stays as it is
      out.Append(text + i, length - i);
      break;
    }
    std::uint32_t first = i + 1;
    std::uint32_t last = close;
    while (first < last && text[first] <= textunits::blankLimit) ++first;
    while (last > first && text[last - 1] <= textunits::blankLimit) --last;
    int character = -1;
    // Only decimal digits are read, up to the first non-digit, and the value is cut to 16 bits, so
    // a numeric reference always yields a character.
    if (first < last && text[first] == kNumericMark) {
      unsigned code = 0;
      for (std::uint32_t d = first + 1; d < last && text[d] >= u'0' && text[d] <= u'9'; ++d)
        code = code * 10 + (text[d] - u'0');
      character = static_cast<char16_t>(code);
    } else {
      character = FindEntity(text + first, last - first);
    }
    // For example, "&foo;" writes "&" and resumes at "f", so "foo;" is then copied as plain text.
    if (character < 0) {
      out += kReferenceOpen;  // not a reference: go on after its "&"
      ++i;
      continue;
    }
    out += static_cast<char16_t>(character);
    i = close + 1;
  }
  return out;
}

EWideString UnescapeC(const EWideString& value) {
  const char16_t* text = value.GetText();
  const std::uint32_t length = value.GetLength();
  EWideString out;
  out.Reserve(length);
  std::uint32_t i = 0;
  while (i < length) {
    std::uint32_t run = i;
    while (run < length && text[run] != kEscape) ++run;
    out.Append(text + i, run - i);
    if (run == length) break;
    i = run + 1;  // after the backslash
    if (i == length) break;  // a backslash at the very end is dropped
    const char16_t e = text[i++];
    // "\101" is octal 65, giving "A"; "\x41" gives "A"; "\q" is no escape and gives "q".
    if (const char16_t letter = LetterEscapeValue(e)) {
      out += letter;
    } else if (IsOctalDigit(e)) {
      unsigned code = e - u'0';
      // The first digit is already in `code`, so at most two more are read: "\1012" gives "A" and
      // then "2".
      for (int n = 1; n < kMaxEscapeDigits && i < length && IsOctalDigit(text[i]); ++n)
        code = code * 8 + (text[i++] - u'0');
      out += static_cast<char16_t>(code);
    } else if (e == u'x') {
      unsigned code = 0;
      for (int n = 0; n < kMaxEscapeDigits && i < length && textunits::HexDigitValue(text[i]) >= 0; ++n)
        code = code * 16 + static_cast<unsigned>(textunits::HexDigitValue(text[i++]));
      out += static_cast<char16_t>(code);
    } else {
      out += e;  // an unknown escape keeps its character
    }
  }
  return out;
}

bool AppendEscapedXML(EWideString& destination, const char16_t* text, std::uint32_t length, int indent) {
  Appender out(destination);
  std::uint32_t i = 0;
  while (i < length) {
    std::uint32_t run = i;
    while (run < length && !textunits::IsMarkupReferenced(text[run])) ++run;
    out.Put(text + i, run - i);
    if (run == length) break;
    const char16_t c = text[run];
    i = run + 1;
    switch (c) {
      case u'<': out.Put(u"&lt;"); continue;
      case u'>': out.Put(u"&gt;"); continue;
      case u'"': out.Put(u"&quot;"); continue;
      case u'&': out.Put(u"&amp;"); continue;
      default: break;
    }
    // Past the four named characters, only blanks and controls are left, and they become decimal
    // references: a tab gives "&#9;".
    out.Put(u"&#");
    PutDecimal(out, c);
    out.Put(kReferenceClose);
    // The line break comes after the reference and only when more text follows, so a final line
    // feed adds no indented empty line.
    if (c == u'\n' && i < length && indent >= 0) {
      out.Put(u"\r\n");
      for (int t = 0; t < indent; ++t) out.Put(u'\t');
    }
  }
  return out.Complete();
}

bool AppendEscapedC(EWideString& destination, const char16_t* text, std::uint32_t length) {
  Appender out(destination);
  for (std::uint32_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (const char16_t letter = LetterEscapeFor(c)) {
      out.Put(kEscape);
      out.Put(letter);
    } else if (c < textunits::blankLimit) {
      out.Put(u"\\x");
      // UnescapeC reads up to three hex digits, so unit 1 followed by "A" is written "\x001A";
      // without the 0, "\x01A" would read back as 0x1A.
      if (i + 1 < length && textunits::HexDigitValue(text[i + 1]) >= 0) out.Put(u'0');
      out.Put(textunits::upperHexDigits[c >> 4]);
      out.Put(textunits::upperHexDigits[c & 0xF]);
    } else {
      out.Put(c);
    }
  }
  return out.Complete();
}

EWideString EscapeXML(const EWideString& text, int indent) {
  EWideString out;
  AppendEscapedXML(out, text.GetText(), text.GetLength(), indent);
  return out;
}

EWideString EscapeC(const EWideString& text) {
  EWideString out;
  AppendEscapedC(out, text.GetText(), text.GetLength());
  return out;
}
