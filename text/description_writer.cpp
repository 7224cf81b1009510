// The writer: an EDescription subtree → indented lines → encoded bytes.
#include "files/file_object.h"
#include "text/description.h"
#include "text/encoding.h"
#include "text/markup_escape.h"

namespace {

constexpr char16_t kHeaderStart[] = u"<?xml version=\"1.0\" encoding=\"";
constexpr char16_t kHeaderEnd[] = u"\"?>";
constexpr char16_t kLineEnd[] = u"\r\n";
// An attribute that would bring its line to this width (less the indent)
// starts a new line.
constexpr int kLineWidth = 80;
// What an attribute adds besides its name and value: " ", "=" and two quotes.
constexpr int kAttributeFrame = 4;
// Lines are encoded and written in batches of about this many units.
constexpr std::uint32_t kFlushUnits = 32768;

bool HasLineBreak(const EWideString& text) {
  const char16_t* units = text.GetText();
  for (std::uint32_t i = 0; i < text.GetLength(); ++i)
    if (units[i] == u'\n' || units[i] == u'\r') return true;
  return false;
}

// Collects whole lines and hands them to the encoder and the file in
// batches. Batches end at line ends, where every encoding is in its
// initial state, so the bytes equal those of line-by-line writing.
class LineWriter {
public:
  LineWriter(OSLFileObject* file, int encoding) : File(file), Encoding(encoding) {}

  EWideString& Text() { return Pending; }
  std::uint32_t LineLength() const { return Pending.GetLength() - LineStart; }

  void Indent(int indent) {
    for (int i = 0; i < indent; ++i) Pending += u'\t';
  }
  void EndLine() {
    Pending += kLineEnd;
    LineStart = Pending.GetLength();
    if (Pending.GetLength() >= kFlushUnits) Flush();
  }
  // Writes what is pending; the result of the whole write.
  OSLResult Flush() {
    if (Result != oslErrorSuccess || Pending.GetLength() == 0) return Result;
    Result = EncodeText(Bytes, Pending, Encoding);
    if (Result == oslErrorSuccess && Bytes.GetLength() != 0 &&
        File->Write(Bytes.GetText(), Bytes.GetLength()) != Bytes.GetLength())
      Result = oslErrorGeneral;
    Pending = u"";
    LineStart = 0;
    return Result;
  }

private:
  OSLFileObject* File;
  int Encoding;
  EWideString Pending;
  EString Bytes;
  std::uint32_t LineStart = 0;
  OSLResult Result = oslErrorSuccess;
};

void WriteNode(const EDescription& node, LineWriter& out, int indent, int format);

void WriteStartTag(const EDescription& node, LineWriter& out, int indent, int format) {
  EWideString& line = out.Text();
  out.Indent(indent);
  line += u'<';
  line += node.Tag;
  EWideString value;
  for (int i = 0; i < node.GetAttributeCount(); ++i) {
    const AttributeRecord* record = node.GetAttributeAt(i);
    value = u"";
    if (record->Value) {
      const EWideString& raw = *record->Value;
      if (format == formatEscaped)
        AppendEscapedC(value, raw.GetText(), raw.GetLength());
      else
        AppendEscapedXML(value, raw.GetText(), raw.GetLength(), -1);
    }
    const auto width = static_cast<std::int64_t>(out.LineLength()) + value.GetLength() + record->Name.GetLength() +
                       kAttributeFrame;
    if (width >= kLineWidth - indent) {
      out.EndLine();
      out.Indent(indent);
      line += u' ';
    }
    line += u' ';
    line += record->Name;
    line += u"=\"";
    line += value;
    line += u'"';
  }
}

void WriteNode(const EDescription& node, LineWriter& out, int indent, int format) {
  EWideString& line = out.Text();
  const int childCount = node.GetChildCount();
  const bool hasTag = node.Tag.GetLength() != 0;
  if (!hasTag && childCount == 0) {  // a text node, or an empty root
    out.Indent(indent);
    AppendEscapedXML(line, node.Content.GetText(), node.Content.GetLength(), indent);
    out.EndLine();
    return;
  }
  int childIndent = indent;
  if (hasTag) {
    if (node.Tag.Compare(descriptionCommentTag) == 0) {
      out.Indent(indent);
      line += u'<';
      line += node.Content;
      out.EndLine();
    } else {
      childIndent = indent + 1;
      WriteStartTag(node, out, indent, format);
      const EDescription* only = childCount == 1 ? node.GetChildAt(0) : nullptr;
      if (childCount == 0) {
        line += u"/>";
      } else if (only && only->Tag.GetLength() == 0 && only->GetChildCount() == 0 && !HasLineBreak(only->Content)) {
        // A single line of text stays on the element's line.
        line += u'>';
        AppendEscapedXML(line, only->Content.GetText(), only->Content.GetLength(), 0);
        line += u"</";
        line += node.Tag;
        line += u'>';
        out.EndLine();
        return;
      } else {
        line += u'>';
      }
      out.EndLine();
    }
  }
  for (int i = 0; i < childCount; ++i) WriteNode(*node.GetChildAt(i), out, childIndent, format);
  if (hasTag && childCount > 0) {
    out.Indent(indent);
    line += u"</";
    line += node.Tag;
    line += u'>';
    out.EndLine();
  }
}

}  // namespace

OSLResult EDescription::WriteDescription(OSLFileObject* file, int indent, int format, int encoding) const {
  LineWriter out(file, encoding);
  if (format == formatDocument) {
    EWideString& line = out.Text();
    line += kHeaderStart;
    if (const char* name = GetEncodingName(encoding)) {
      for (const char* c = name; *c != 0; ++c) line += static_cast<char16_t>(static_cast<unsigned char>(*c));
    }
    line += kHeaderEnd;
    out.EndLine();
    format = formatXML;
  }
  WriteNode(*this, out, indent, format);
  return out.Flush();
}
