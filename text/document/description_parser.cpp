// How EDescription::Parse reads the content of one element from a scanner
// into nodes, one function per construct of the markup: text, blanks,
// references, end tags, comments, processing instructions and
// declarations, start tags with their attributes.
#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>

#include "core/heap.h"
#include "text/document/description.h"
#include "text/document/description_scanner.h"
#include "text/document/markup_escape.h"
#include "text/document/text_units.h"

namespace {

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
// A character data section's text is read as it stands, markup and all.
constexpr char16_t kCDataOpen[] = u"![CDATA[";
constexpr char16_t kCDataClose[] = u"]]>";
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

// "<" + tag + open + name + close, for the messages about one attribute.
EString AttributeMessage(const EWideString& tag, const char16_t* open, const char16_t* name, std::uint32_t length,
                         const char16_t* close) {
  EWideString text(u"<");
  text += tag;
  text += open;
  text.Append(name, length);
  text += close;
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

// A new element of `parent`'s own class with the given tag, or null when
// out of memory. A plain EDescription keeps its tag in the node's own
// block: one allocation instead of two. The tag views those units, so a
// later SetTag copies instead of freeing them.
EDescription* NewElement(const EDescription& parent, const char16_t* tag, std::uint32_t length) {
  if (typeid(parent) != typeid(EDescription)) {
    EDescription* element = parent.CreateInstance();
    if (element) element->Tag.Assign(tag, length);
    return element;
  }
  if (length > 0xFFFFFFFEu || std::size_t(length) + 1 > (SIZE_MAX - sizeof(EDescription)) / 2) return nullptr;
  void* block = oslHeapAllocate(nullptr, sizeof(EDescription) + (std::size_t(length) + 1) * sizeof(char16_t), 0);
  if (!block) return nullptr;
  auto* element = new (block) EDescription;
  auto* units = reinterpret_cast<char16_t*>(static_cast<char*>(block) + sizeof(EDescription));
  if (length != 0) std::memcpy(units, tag, length * sizeof(char16_t));
  units[length] = 0;
  element->Tag.AttachBuffer(units, length);
  return element;
}

// One parse: the scanner it reads and the mode of its attribute values;
// each element's content is read by ParseContent, recursively.
class DescriptionParser {
public:
  // Reads from the scanner's position; `mode` is scanModeXML or
  // scanModeEscaped (how quoted attribute values are scanned and decoded).
  DescriptionParser(EDescriptionScanner& scanner, int mode);
  DescriptionParser(const DescriptionParser&) = delete;
  DescriptionParser& operator=(const DescriptionParser&) = delete;

  // Fills `node` with the content of one element, through its end tag,
  // reporting problems through the node's OnError and OnWarning. `depth` is
  // the node's nesting level below the node Parse was called on. 0, or 1
  // after any reported error.
  int ParseContent(EDescription& node, int depth);

private:
  // The element being filled and what its content loop carries along.
  struct Content {
    Content(EDescription& node, int depth) : Node(node), Depth(depth) {}

    EDescription& Node;
    int Depth;
    EWideString Text;          // text since the last tag
    bool TextLost = false;     // part of it could not be held (no memory)
    bool LineHasText = false;  // a non-blank unit of this line was taken as text
    int Result = 0;
  };
  // What the content loop does after a construct: go on, or end the
  // element's content with a result.
  struct Step {
    bool Ends;
    int Result;
  };
  // How a start tag ended: with ">" (content follows), with "/>" or a stray
  // "/" (no content), or not at all (reported; the read ends).
  enum class TagEnd { Open, Closed, Failed };
  // How reading one attribute went.
  enum class AttributeEnd { Stored, ValueUnclosed, OutOfMemory };
  using Span = EStreamWideString::Span;

  static constexpr Step GoOn() { return {false, 0}; }
  static constexpr Step EndWith(int result) { return {true, result}; }

  // A run of plain text units starting at `position`.
  void TakeText(Content& content, std::uint32_t position);
  // A blank or a control unit `c`, already consumed.
  void TakeBlank(Content& content, char16_t c);
  // After "&": a numeric reference "&#n;" or an entity reference "&name;".
  void ReadReference(Content& content);
  void ReadNumericReference(Content& content);
  void ReadEntityReference(Content& content);
  // After "<": whatever markup follows, the pending text made a node first.
  Step ReadMarkup(Content& content);
  // After "</".
  Step ReadEndTag(Content& content);
  // After "<!" when "--" follows.
  Step ReadComment(Content& content);
  // After "<?" or "<!": skipped through ">".
  Step SkipDeclaration(Content& content);
  // After "<": whether "![CDATA[" follows.
  bool AtCData() const;
  // After "<" at "![CDATA[": the section's text, taken as it stands.
  Step ReadCData(Content& content);
  // After "<": the tag name, the attributes and the element's content.
  Step ReadElement(Content& content);
  TagEnd ReadAttributes(Content& content, EDescription& element);
  // After an attribute's name: "=" and its value, or no value.
  AttributeEnd ReadAttribute(EDescription& element, Span name);
  // Stores the raw value, decoded when it holds escapes. False when the
  // memory for it could not be had.
  bool StoreAttribute(EDescription& element, Span name, Span raw);
  // Adds units to the pending text.
  static void AppendText(Content& content, const char16_t* units, std::uint32_t count);
  // The pending text as a text node; false when out of memory, now or
  // while the text was collected.
  bool FlushText(Content& content);
  // The end of the text inside the element.
  int EndContent(Content& content);

  // Whether the unit at the position and the one after it are dashes.
  bool AtDashes() const;
  // Where the comment whose "!" is at `bang` ends: after the first ">"
  // that follows two or more dashes, or at the end of the text.
  std::uint32_t FindCommentEnd(std::uint32_t bang, bool* closed) const;

  EDescriptionScanner& Scanner;
  const int Mode;
  // The text never changes while it is parsed.
  const char16_t* const Units;
  const std::uint32_t Length;
};

DescriptionParser::DescriptionParser(EDescriptionScanner& scanner, int mode)
    : Scanner(scanner), Mode(mode), Units(scanner.Units()), Length(scanner.UnitCount()) {}

int DescriptionParser::ParseContent(EDescription& node, int depth) {
  if (depth > descriptionMaxDepth) {
    node.OnError(Message(u"<", &node.Tag, kTooDeep));
    return 1;
  }
  Content content(node, depth);
  while (!Scanner.IsAtEnd()) {
    const std::uint32_t position = Scanner.GetPosition();
    const char16_t c = Units[position];
    if (IsPlainText(c)) {
      TakeText(content, position);
      continue;
    }
    Scanner.SetPosition(position + 1);
    if (c == u'&') {
      ReadReference(content);
    } else if (c != u'<') {
      TakeBlank(content, c);
    } else if (const Step step = ReadMarkup(content); step.Ends) {
      return step.Result;
    }
  }
  return EndContent(content);
}

void DescriptionParser::TakeText(Content& content, std::uint32_t position) {
  std::uint32_t end = position + 1;
  while (end < Length && IsPlainText(Units[end])) ++end;
  AppendText(content, Units + position, end - position);
  Scanner.SetPosition(end);
  content.LineHasText = true;
}

// Indentation before a line's text is dropped, the whole run of blanks at
// once; spaces and tabs after it are text; a line break or another control
// ends the line.
void DescriptionParser::TakeBlank(Content& content, char16_t c) {
  if (!content.LineHasText) {
    std::uint32_t end = Scanner.GetPosition();
    while (end < Length && Units[end] <= textunits::blankLimit) ++end;
    Scanner.SetPosition(end);
  } else if (c == u' ' || c == u'\t') {
    AppendText(content, &c, 1);
  } else {
    content.LineHasText = false;
  }
}

void DescriptionParser::ReadReference(Content& content) {
  if (Scanner.CheckUnit(u'#'))
    ReadNumericReference(content);
  else
    ReadEntityReference(content);
  content.LineHasText = true;
}

void DescriptionParser::ReadNumericReference(Content& content) {
  const int radix = Scanner.GetNumberRadix();
  if (radix < 0) {
    content.Node.OnWarning(Message(kBadNumericReference));
    AppendText(content, u"&#", 2);  // the digits that follow are read as text
    return;
  }
  const auto unit = static_cast<char16_t>(Scanner.GetInteger(radix));
  AppendText(content, &unit, 1);
  if (!Scanner.CheckUnit(u';')) content.Node.OnWarning(Message(kUnclosedNumericReference));
}

void DescriptionParser::ReadEntityReference(Content& content) {
  int type = tokenNone;
  const Span name = Scanner.ScanTokenSpan(&type);
  const int character = FindEntity(Units + name.Start, name.Length);
  if (character >= 0) {
    if (!Scanner.CheckUnit(u';')) content.Node.OnWarning(Message(kUnclosedEntity));
    const auto unit = static_cast<char16_t>(character);
    AppendText(content, &unit, 1);
    return;
  }
  content.Node.OnWarning(Message(kUnknownEntity));
  AppendText(content, u"&", 1);
  AppendText(content, Units + name.Start, name.Length);
}

DescriptionParser::Step DescriptionParser::ReadMarkup(Content& content) {
  // A character data section is text, and a skipped declaration leaves
  // none: the text on either side stays one text node, as the writer
  // writes it back.
  if (AtCData()) return ReadCData(content);
  const std::uint32_t at = Scanner.GetPosition();
  if (!Scanner.CheckUnit(u'/')) {
    const char16_t mark = Scanner.CheckChar(u"?!");
    if (mark != 0 && !(mark == u'!' && AtDashes())) return SkipDeclaration(content);
  }
  Scanner.SetPosition(at);
  if (!FlushText(content)) {
    content.Node.OnError(Message(kOutOfMemory));
    return EndWith(1);
  }
  if (Scanner.CheckUnit(u'/')) return ReadEndTag(content);
  if (Scanner.CheckChar(u"?!") == u'!') return ReadComment(content);
  return ReadElement(content);
}

bool DescriptionParser::AtCData() const {
  constexpr std::uint32_t length = sizeof kCDataOpen / sizeof(char16_t) - 1;
  const std::uint32_t position = Scanner.GetPosition();
  return Length - position >= length && std::memcmp(Units + position, kCDataOpen, length * sizeof(char16_t)) == 0;
}

DescriptionParser::Step DescriptionParser::ReadCData(Content& content) {
  constexpr std::uint32_t openLength = sizeof kCDataOpen / sizeof(char16_t) - 1;
  constexpr std::uint32_t closeLength = sizeof kCDataClose / sizeof(char16_t) - 1;
  const std::uint32_t start = Scanner.GetPosition() + openLength;
  std::uint32_t end = start;
  while (Length - end >= closeLength && std::memcmp(Units + end, kCDataClose, closeLength * sizeof(char16_t)) != 0)
    ++end;
  if (Length - end < closeLength) {  // no end: the read fails, as for a declaration
    Scanner.SetPosition(Length);
    content.Node.OnError(Message(kUnclosedDeclaration));
    content.Result = 1;
    return GoOn();
  }
  AppendText(content, Units + start, end - start);
  Scanner.SetPosition(end + closeLength);
  content.LineHasText = true;
  return GoOn();
}

DescriptionParser::Step DescriptionParser::ReadEndTag(Content& content) {
  EDescription& node = content.Node;
  int type = tokenNone;
  const Span span = Scanner.ScanTokenSpan(&type);
  const bool matches = EqualsNoCase(Units + span.Start, span.Length, node.Tag.GetText());
  if (matches && Scanner.CheckUnit(u'>')) return EndWith(content.Result);
  const EWideString name(Units + span.Start, span.Length);
  if (matches) {
    node.OnError(Message(u"</", &name, kUnclosedEndTag));
    return EndWith(1);
  }
  node.OnError(Message(u"</", &name, kUnmatchedEndTag));
  Scanner.SkipToChar(u'>', Mode);  // the ">" is read as text
  content.Result = 1;
  return GoOn();
}

bool DescriptionParser::AtDashes() const {
  const std::uint32_t position = Scanner.GetPosition();
  return position + 1 < Length && Units[position] == u'-' && Units[position + 1] == u'-';
}

std::uint32_t DescriptionParser::FindCommentEnd(std::uint32_t bang, bool* closed) const {
  std::uint32_t end = bang + 3;  // after "!--"
  int dashes = 0;
  while (end < Length) {
    const char16_t u = Units[end++];
    if (u == u'-') {
      ++dashes;
    } else if (u == u'>' && dashes >= 2) {
      *closed = true;
      return end;
    } else {
      dashes = 0;
    }
  }
  *closed = false;
  return end;
}

// The comment is kept from its "!" through its end; always a plain node.
DescriptionParser::Step DescriptionParser::ReadComment(Content& content) {
  EDescription& node = content.Node;
  const std::uint32_t bang = Scanner.GetPosition() - 1;
  bool closed = false;
  const std::uint32_t end = FindCommentEnd(bang, &closed);
  Scanner.SetPosition(end);
  if (!closed) {
    node.OnError(Message(kUnclosedComment));
    content.Result = 1;
  }
  EDescription* comment = new EDescription;
  if (!comment) {
    node.OnError(Message(kOutOfMemory));
    return EndWith(1);
  }
  comment->Tag = descriptionCommentTag;
  comment->Content = Scanner.Middle(bang, end - bang);
  // A comment that lost its tag or its text would be written back as text,
  // or as nothing.
  const bool whole = comment->Tag.GetLength() == EWideString::TextLength(descriptionCommentTag) &&
                     comment->Content.GetLength() == end - bang;
  if (!whole || !node.AppendChild(comment)) {
    delete comment;
    node.OnError(Message(kOutOfMemory));
    return EndWith(1);
  }
  return GoOn();
}

DescriptionParser::Step DescriptionParser::SkipDeclaration(Content& content) {
  Scanner.SkipToChar(u'>', Mode);
  if (!Scanner.CheckUnit(u'>')) {
    content.Node.OnError(Message(kUnclosedDeclaration));
    content.Result = 1;
  }
  return GoOn();
}

DescriptionParser::Step DescriptionParser::ReadElement(Content& content) {
  EDescription& node = content.Node;
  int type = tokenNone;
  const Span tag = Scanner.ScanTokenSpan(&type);
  if (type == tokenNone) {  // "<" and nothing after it
    node.OnError(Message(kMissingTagName));
    return EndWith(1);
  }
  if (tag.Length == 1 && Units[tag.Start] == u'>') return GoOn();  // "<>"
  EDescription* element = NewElement(node, Units + tag.Start, tag.Length);
  if (!element) {
    node.OnError(Message(kOutOfMemory));
    return EndWith(1);
  }
  element->Parent = &node;
  if (!node.AppendChild(element)) {
    delete element;
    node.OnError(Message(kOutOfMemory));
    return EndWith(1);
  }
  switch (ReadAttributes(content, *element)) {
    case TagEnd::Failed: return EndWith(1);
    case TagEnd::Closed: return GoOn();
    case TagEnd::Open: break;
  }
  const int error = ParseContent(*element, content.Depth + 1);
  return error != 0 ? EndWith(error) : GoOn();
}

// Errors of the start tag are the node's: the element is only being made.
DescriptionParser::TagEnd DescriptionParser::ReadAttributes(Content& content, EDescription& element) {
  EDescription& node = content.Node;
  while (!Scanner.IsEOF()) {
    const char16_t end = Scanner.CheckChar(u"/>");
    if (end == u'>') return TagEnd::Open;
    if (end == u'/') {
      if (!Scanner.CheckUnit(u'>')) {
        node.OnError(Message(kStraySlash));
        content.Result = 1;
      }
      return TagEnd::Closed;
    }
    int type = tokenNone;
    const Span name = Scanner.ScanTokenSpan(&type);
    if (type != tokenWord) {
      node.OnError(AttributeMessage(element.Tag, kBadAttributeOpen, Units + name.Start, name.Length,
                                    kBadAttributeClose));
      Scanner.SkipToChar(u'>', Mode);  // the ">" becomes the element's first text
      content.Result = 1;
      return TagEnd::Open;
    }
    switch (ReadAttribute(element, name)) {
      case AttributeEnd::Stored: break;
      case AttributeEnd::ValueUnclosed:  // at the end of the text
        node.OnError(AttributeMessage(element.Tag, kUnclosedValueOpen, Units + name.Start, name.Length,
                                      kUnclosedValueClose));
        return TagEnd::Failed;
      case AttributeEnd::OutOfMemory:
        node.OnError(Message(kOutOfMemory));
        return TagEnd::Failed;
    }
  }
  node.OnError(Message(u"<", &element.Tag, kUnclosedStartTag));
  return TagEnd::Failed;
}

// An attribute that cannot be stored ends the read as a failure: a tree
// missing it must not pass for the document.
DescriptionParser::AttributeEnd DescriptionParser::ReadAttribute(EDescription& element, Span name) {
  if (!Scanner.CheckUnit(u'=')) {
    return element.PutAttribute(Units + name.Start, name.Length, u"", 0) ? AttributeEnd::Stored
                                                                        : AttributeEnd::OutOfMemory;
  }
  bool quoteClosed = true;
  const Span raw = Scanner.CheckUnit(u'"') ? Scanner.ScanUntil(u'"', Mode, &quoteClosed) : Scanner.ScanWord();
  if (!StoreAttribute(element, name, raw)) return AttributeEnd::OutOfMemory;
  return quoteClosed ? AttributeEnd::Stored : AttributeEnd::ValueUnclosed;
}

bool DescriptionParser::StoreAttribute(EDescription& element, Span name, Span raw) {
  const char16_t* nameUnits = Units + name.Start;
  const char16_t* rawUnits = Units + raw.Start;
  const char16_t escape = Mode == scanModeEscaped ? u'\\' : u'&';
  if (!ContainsUnit(rawUnits, raw.Length, escape))
    return element.PutAttribute(nameUnits, name.Length, rawUnits, raw.Length);
  const EWideString escaped(rawUnits, raw.Length);
  const EWideString value = Mode == scanModeEscaped ? UnescapeC(escaped) : UnescapeXML(escaped);
  // Neither form makes a value longer: less room than the raw value means
  // that the memory for it could not be had.
  return escaped.GetLength() == raw.Length && value.GetCapacity() >= raw.Length &&
         element.PutAttribute(nameUnits, name.Length, value.GetText(), value.GetLength());
}

// Text that could not be held fails the read like an attribute that could
// not be stored: a tree missing it must not pass for the document.
void DescriptionParser::AppendText(Content& content, const char16_t* units, std::uint32_t count) {
  const std::uint32_t length = content.Text.GetLength();
  content.Text.Append(units, count);
  if (content.Text.GetLength() != length + count) content.TextLost = true;
}

bool DescriptionParser::FlushText(Content& content) {
  if (content.TextLost) return false;
  if (content.Text.GetLength() == 0) return true;
  EDescription* node = content.Node.CreateInstance();
  if (!node) return false;
  node->Content = static_cast<EWideString&&>(content.Text);  // leaves the text empty
  if (!content.Node.AppendChild(node)) {
    delete node;
    return false;
  }
  return true;
}

int DescriptionParser::EndContent(Content& content) {
  EDescription& node = content.Node;
  if (!FlushText(content)) {
    node.OnError(Message(kOutOfMemory));
    return 1;
  }
  // An element opened by this reader ends only at its end tag. When the
  // text ran out after an error of this element was reported, that report
  // stands for both.
  if (content.Depth > 0 && content.Result == 0) {
    node.OnError(Message(u"<", &node.Tag, kMissingEndTag));
    return 1;
  }
  return content.Result;
}

}  // namespace

int EDescription::Parse(EDescriptionScanner& scanner, int mode) {
  return DescriptionParser(scanner, mode).ParseContent(*this, 0);
}

