// The reader: bytes → encoding → UTF-16 → a tree of EDescription nodes.
#include <cstring>

#include "core/result.h"
#include "core/stream_buffer.h"
#include "text/document/description.h"
#include "text/document/description_scanner.h"
#include "text/document/markup_escape.h"
#include "text/document/text_units.h"
#include "text/encoding/encoding.h"

namespace {

constexpr char kHeaderOpen[] = "<?xml";
constexpr std::uint32_t kHeaderOpenLength = 5;
constexpr char kHeaderClose[] = "?>";
constexpr char16_t kEncodingName[] = u"encoding";

// Messages handed to OnError.
constexpr char16_t kUnclosedEndTag[] = u"> の閉じ括弧がありません。";
constexpr char16_t kUnmatchedEndTag[] = u"> に対応するタグがありません。";
constexpr char16_t kStraySlash[] = u"書式中に不正な / 記号を見つけました。";
constexpr char16_t kBadAttributeOpen[] = u"> タグに不正なタグ属性 '";
constexpr char16_t kBadAttributeClose[] = u"' が指定されています。";
constexpr char16_t kTooDeep[] = u"> タグの入れ子が深すぎます。";
// Input that ends inside markup: a document cut short must not read as a
// complete one (the uninstall log is only rewritten after a clean read).
constexpr char16_t kMissingEndTag[] = u"> に対応する終了タグがありません。";
constexpr char16_t kUnclosedStartTag[] = u"> タグが閉じられていません。";
constexpr char16_t kUnclosedValueOpen[] = u"> タグの属性 '";
constexpr char16_t kUnclosedValueClose[] = u"' の値が閉じられていません。";
constexpr char16_t kMissingTagName[] = u"< の後にタグ名がありません。";
constexpr char16_t kUnclosedComment[] = u"コメントが閉じられていません。";
constexpr char16_t kUnclosedDeclaration[] = u"処理命令または宣言が閉じられていません。";
constexpr char16_t kOutOfMemory[] = u"メモリが不足しています。";
// Messages handed to OnWarning.
constexpr char16_t kBadNumericReference[] = u"&#xxx; 構文で文字コードの指定が不正です。\n";
constexpr char16_t kUnclosedNumericReference[] = u"&#xxx; 構文がセミコロンで閉じられていません。\n";
constexpr char16_t kUnclosedEntity[] = u"特殊文字の終端はセミコロンで終わらなければなりません。\n";
constexpr char16_t kUnknownEntity[] = u"& 記号は &amp; と記述しなければなりません。\n";

// A message in the system code page from its UTF-16 pieces.
EString Message(const char16_t* a, const EWideString* name = nullptr, const char16_t* b = nullptr) {
  EWideString text(a);
  if (name) text += *name;
  if (b) text += b;
  return EString(text);
}

bool ContainsUnit(const char16_t* units, std::uint32_t length, char16_t unit) {
  return textunits::FindUnit(units, length, unit) < length;
}

bool IsPlainText(char16_t c) { return c > textunits::blankLimit && c != u'<' && c != u'&'; }

char16_t FoldUnit(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

// CompareNoCase(name, tag) == 0 for a name given by its units and length
// (tokens hold no U+0000) and a zero-terminated tag.
bool EqualsNoCase(const char16_t* name, std::uint32_t length, const char16_t* tag) {
  for (std::uint32_t i = 0; i < length; ++i)
    if (tag[i] == 0 || FoldUnit(name[i]) != FoldUnit(tag[i])) return false;
  return tag[length] == 0;
}

// The encoding a "<?xml ... ?>" header names; `encoding` is left as it is
// when it names none.
void ReadHeaderEncoding(const char* header, std::uint32_t length, int* encoding) {
  EDescriptionScanner scanner;
  scanner.Assign(header, length);
  while (!scanner.IsEOF()) {
    const EWideString name = scanner.GetToken(nullptr);
    if (scanner.CheckChar(u"=") != u'=') return;
    const EWideString value = scanner.CheckChar(u"\"") ? scanner.GetUntil(u'"', scanModeXML) : scanner.GetWord();
    if (name.Compare(kEncodingName) == 0) *encoding = GetEncodingIndex(EString(value).GetText());
  }
}

// Where "?>" first occurs in `bytes`, or -1.
std::int64_t FindHeaderClose(const char* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0; i + 1 < length; ++i)
    if (bytes[i] == kHeaderClose[0] && bytes[i + 1] == kHeaderClose[1]) return i;
  return -1;
}

// Decodes `length` bytes into the scanner in one pass: no encoding makes
// more units than bytes, so a buffer of that many units always suffices.
OSLResult DecodeInto(EDescriptionScanner& scanner, const char* bytes, std::uint32_t length, int encoding) {
  if (encoding < 0 || encoding >= encCount) return oslMessageResult(kInvalidEncodingMessage);
  scanner.Reserve(length);
  if (scanner.GetBuffer() == nullptr || scanner.GetCapacity() < length) return oslErrorGeneral;
  const std::ptrdiff_t units = DecodeBytes(encoding, bytes, length, scanner.GetBuffer(), length);
  scanner.SetLength(static_cast<std::uint32_t>(units));
  return oslErrorSuccess;
}

bool StartsWithHeader(const char* bytes, std::uint32_t length) {
  return length >= kHeaderOpenLength && std::memcmp(bytes, kHeaderOpen, kHeaderOpenLength) == 0;
}

}  // namespace

int GetDocumentEncoding(const char* bytes, std::uint32_t length, int format, int defaultEncoding) {
  int encoding = defaultEncoding;
  if ((format == formatXML || format == formatDocument) && bytes && StartsWithHeader(bytes, length)) {
    const std::int64_t close = FindHeaderClose(bytes, length);
    if (close >= 0)
      ReadHeaderEncoding(bytes + kHeaderOpenLength, static_cast<std::uint32_t>(close) - kHeaderOpenLength, &encoding);
  }
  return encoding;
}

OSLResult EDescription::ReadDescription(EStreamBuffer& buffer, int format, int defaultEncoding) {
  // The queued bytes are decoded where they lie and consumed afterwards.
  std::uint32_t size = 0;
  const char* view = reinterpret_cast<const char*>(buffer.GetBuffer(0, &size));
  // Queued bytes that could not be joined into one block (no memory) must
  // not read as an empty document.
  if (!view && buffer.GetLength() != 0) return oslErrorGeneral;
  const char* data = view ? view : "";
  if (!view) size = 0;

  const int encoding = GetDocumentEncoding(data, size, format, defaultEncoding);
  if (format == formatXML || format == formatDocument) {
    if (StartsWithHeader(data, size))
      format = formatXML;
    else if (format == formatDocument)
      format = formatEscaped;
  }

  EDescriptionScanner scanner;
  const OSLResult decoded = DecodeInto(scanner, data, size, encoding);
  buffer.Consume(size);
  if (decoded != 0) return decoded;
  scanner.SetPosition(0);
  RemoveAllAttributes();
  RemoveAllChildren();
  return Parse(scanner, format);
}

int EDescription::Parse(EDescriptionScanner& scanner, int mode) { return ParseAt(scanner, mode, 0); }

int EDescription::ParseAt(EDescriptionScanner& scanner, int mode, int depth) {
  if (depth > descriptionMaxDepth) {
    OnError(Message(u"<", &Tag, kTooDeep));
    return 1;
  }
  // The text never changes while it is parsed.
  const char16_t* units = scanner.Units();
  const std::uint32_t length = scanner.UnitCount();
  EWideString text;           // text since the last tag
  bool lineHasText = false;   // a non-blank unit of this line was taken as text
  int result = 0;

  // Appends the pending text as a text node.
  auto flushText = [&]() -> bool {
    if (text.GetLength() == 0) return true;
    EDescription* node = CreateInstance();
    if (!node) return false;
    node->Content = static_cast<EWideString&&>(text);  // leaves `text` empty
    if (!AppendChild(node)) {
      delete node;
      return false;
    }
    return true;
  };

  while (!scanner.IsAtEnd()) {
    const std::uint32_t position = scanner.GetPosition();
    const char16_t c = units[position];
    if (IsPlainText(c)) {
      std::uint32_t end = position + 1;
      while (end < length && IsPlainText(units[end])) ++end;
      text.Append(units + position, end - position);
      scanner.SetPosition(end);
      lineHasText = true;
      continue;
    }
    scanner.SetPosition(position + 1);

    if (c == u'&') {
      if (scanner.CheckUnit(u'#')) {
        const int radix = scanner.GetNumberRadix();
        if (radix < 0) {
          OnWarning(Message(kBadNumericReference));
          text += u"&#";  // the digits that follow are read as text
        } else {
          text += static_cast<char16_t>(scanner.GetInteger(radix));
          if (!scanner.CheckUnit(u';')) OnWarning(Message(kUnclosedNumericReference));
        }
      } else {
        int type = tokenNone;
        const EStreamWideString::Span name = scanner.ScanTokenSpan(&type);
        const int character = FindEntity(units + name.Start, name.Length);
        if (character >= 0) {
          if (!scanner.CheckUnit(u';')) OnWarning(Message(kUnclosedEntity));
          text += static_cast<char16_t>(character);
        } else {
          OnWarning(Message(kUnknownEntity));
          text += u'&';
          text.Append(units + name.Start, name.Length);
        }
      }
      lineHasText = true;
      continue;
    }
    if (!lineHasText && c <= textunits::blankLimit) {
      // Indentation and line breaks before any text of the line: the whole
      // run of blanks is dropped.
      std::uint32_t end = position + 1;
      while (end < length && units[end] <= textunits::blankLimit) ++end;
      scanner.SetPosition(end);
      continue;
    }
    if (c == u' ' || c == u'\t') {
      text += c;
      continue;
    }
    if (c != u'<') {  // line breaks and other controls
      lineHasText = false;
      continue;
    }

    if (!flushText()) {
      OnError(Message(kOutOfMemory));
      return 1;
    }
    if (scanner.CheckUnit(u'/')) {  // an end tag
      int type = tokenNone;
      const EStreamWideString::Span span = scanner.ScanTokenSpan(&type);
      if (EqualsNoCase(units + span.Start, span.Length, Tag.GetText())) {
        if (scanner.CheckUnit(u'>')) return result;
        const EWideString name(units + span.Start, span.Length);
        OnError(Message(u"</", &name, kUnclosedEndTag));
        return 1;
      }
      const EWideString name(units + span.Start, span.Length);
      OnError(Message(u"</", &name, kUnmatchedEndTag));
      scanner.SkipToChar(u'>', mode);  // the ">" is read as text
      result = 1;
      continue;
    }
    const char16_t mark = scanner.CheckChar(u"?!");
    if (mark == u'!' && scanner.GetPosition() + 1 < length && units[scanner.GetPosition()] == u'-' &&
        units[scanner.GetPosition() + 1] == u'-') {
      const std::uint32_t bang = scanner.GetPosition() - 1;
      std::uint32_t end = bang + 3;  // after "!--"
      int dashes = 0;
      bool closed = false;
      while (end < length) {
        const char16_t u = units[end++];
        if (u == u'-') {
          ++dashes;
        } else if (u == u'>' && dashes >= 2) {
          closed = true;
          break;
        } else {
          dashes = 0;
        }
      }
      scanner.SetPosition(end);
      if (!closed) {
        OnError(Message(kUnclosedComment));
        result = 1;
      }
      EDescription* comment = new EDescription;
      if (!comment) {
        OnError(Message(kOutOfMemory));
        return 1;
      }
      comment->Tag = descriptionCommentTag;
      comment->Content = scanner.Middle(bang, end - bang);
      if (!AppendChild(comment)) {
        delete comment;
        OnError(Message(kOutOfMemory));
        return 1;
      }
      continue;
    }
    if (mark != 0) {  // a processing instruction or a declaration: skipped
      scanner.SkipToChar(u'>', mode);
      if (!scanner.CheckUnit(u'>')) {
        OnError(Message(kUnclosedDeclaration));
        result = 1;
      }
      continue;
    }

    // A start tag.
    int tagType = tokenNone;
    const EStreamWideString::Span tag = scanner.ScanTokenSpan(&tagType);
    if (tagType == tokenNone) {  // "<" and nothing after it
      OnError(Message(kMissingTagName));
      return 1;
    }
    if (tag.Length == 1 && units[tag.Start] == u'>') continue;  // "<>"
    EDescription* element = NewElement(units + tag.Start, tag.Length);
    if (!element) {
      OnError(Message(kOutOfMemory));
      return 1;
    }
    element->Parent = this;
    if (!AppendChild(element)) {
      delete element;
      OnError(Message(kOutOfMemory));
      return 1;
    }
    bool hasContent = true;
    bool tagEnded = false;  // by ">", "/" or an error, not by the end of the text
    bool valueUnclosed = false;  // the text ended inside a quoted value
    EWideString valueName;
    while (!scanner.IsEOF()) {
      const char16_t end = scanner.CheckChar(u"/>");
      if (end == u'>') {
        tagEnded = true;
        break;
      }
      if (end == u'/') {
        if (!scanner.CheckUnit(u'>')) {
          OnError(Message(kStraySlash));
          result = 1;
        }
        hasContent = false;
        tagEnded = true;
        break;
      }
      int type = tokenNone;
      const EStreamWideString::Span name = scanner.ScanTokenSpan(&type);
      const char16_t* nameUnits = units + name.Start;
      if (type != tokenWord) {
        EWideString message(u"<");
        message += element->Tag;
        message += kBadAttributeOpen;
        message.Append(nameUnits, name.Length);
        message += kBadAttributeClose;
        OnError(EString(message));
        scanner.SkipToChar(u'>', mode);  // the ">" becomes the element's first text
        result = 1;
        tagEnded = true;
        break;
      }
      // An attribute that cannot be stored ends the read as a failure: a
      // tree missing it must not pass for the document.
      if (!scanner.CheckUnit(u'=')) {
        if (element->PutAttribute(nameUnits, name.Length, u"", 0)) continue;
        OnError(Message(kOutOfMemory));
        return 1;
      }
      bool quoteClosed = true;
      const EStreamWideString::Span raw =
          scanner.CheckUnit(u'"') ? scanner.ScanUntil(u'"', mode, &quoteClosed) : scanner.ScanWord();
      if (!quoteClosed) {
        valueUnclosed = true;
        valueName.Assign(nameUnits, name.Length);
      }
      const char16_t* rawUnits = units + raw.Start;
      const char16_t escape = mode == scanModeEscaped ? u'\\' : u'&';
      bool stored;
      if (!ContainsUnit(rawUnits, raw.Length, escape)) {
        stored = element->PutAttribute(nameUnits, name.Length, rawUnits, raw.Length);
      } else {
        const EWideString escaped(rawUnits, raw.Length);
        const EWideString value = mode == scanModeEscaped ? UnescapeC(escaped) : UnescapeXML(escaped);
        stored = escaped.GetLength() == raw.Length && value.GetCapacity() >= raw.Length &&
                 element->PutAttribute(nameUnits, name.Length, value.GetText(), value.GetLength());
      }
      if (!stored) {
        OnError(Message(kOutOfMemory));
        return 1;
      }
    }
    if (!tagEnded) {
      if (valueUnclosed) {
        EWideString message(u"<");
        message += element->Tag;
        message += kUnclosedValueOpen;
        message += valueName;
        message += kUnclosedValueClose;
        OnError(EString(message));
      } else {
        OnError(Message(u"<", &element->Tag, kUnclosedStartTag));
      }
      return 1;
    }
    if (!hasContent) continue;
    const int error = element->ParseAt(scanner, mode, depth + 1);
    if (error != 0) return error;
  }
  if (!flushText()) {
    OnError(Message(kOutOfMemory));
    return 1;
  }
  // An element opened by this reader ends only at its end tag. When the
  // text ran out after an error of this element was reported, that report
  // stands for both.
  if (depth > 0 && result == 0) {
    OnError(Message(u"<", &Tag, kMissingEndTag));
    return 1;
  }
  return result;
}
