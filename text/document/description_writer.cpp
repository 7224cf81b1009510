// The writer: an EDescription subtree → indented lines → encoded bytes.
#include <cstdint>
#include <cstring>

#include "core/status.h"
#include "files/file_object.h"
#include "text/document/description.h"
#include "text/document/markup_escape.h"
#include "text/document/text_units.h"
#include "text/encoding/encoding.h"

namespace {

constexpr char16_t kHeaderStart[] = u"<?xml version=\"1.0\" encoding=\"";
constexpr char16_t kHeaderEnd[] = u"\"?>";
constexpr char16_t kLineEnd[] = u"\r\n";
// An attribute that would bring its line to this width (less the indent)
// starts a new line.
constexpr int kLineWidth = 80;
// What an attribute adds besides its name and value: " ", "=" and two quotes.
constexpr int kAttributeFrame = 4;
// Lines are encoded and written in batches of about this many units; the
// batch and its bytes stay small enough for the heap's ordinary regions
// (a block of half a region or more costs a region of its own).
constexpr std::uint32_t kFlushUnits = 8192;

bool HasLineBreak(const EWideString& text) {
  const char16_t* units = text.GetBuffer();
  for (std::uint32_t i = 0; i < text.GetLength(); ++i)
    if (units[i] == u'\n' || units[i] == u'\r') return true;
  return false;
}

// Collects whole lines and hands them to the encoder and the file in
// batches. Batches end at line ends, where every encoding is in its
// initial state, so the bytes equal those of line-by-line writing. Units
// are put straight into the batch buffer: the writer appends a dozen small
// pieces per element.
class LineWriter {
public:
  LineWriter(OSLFileObject* file, int encoding) : File(file), Encoding(encoding) {}

  std::uint32_t LineLength() const { return Length - LineStart; }

  void Put(char16_t unit) {
    if (Length == Capacity && !Grow(1)) return;
    Units[Length++] = unit;
  }
  void Put(const char16_t* units, std::uint32_t count) {
    if (Capacity - Length < count && !Grow(count)) return;
    std::memcpy(Units + Length, units, count * sizeof(char16_t));
    Length += count;
  }
  template <std::size_t N>
  void Put(const char16_t (&text)[N]) {
    Put(text, N - 1);
  }
  void Put(const EWideString& text) {
    if (text.GetLength() != 0) Put(text.GetBuffer(), text.GetLength());
  }
  void Indent(int indent) {
    if (indent <= 0) return;
    const auto count = static_cast<std::uint32_t>(indent);
    if (Capacity - Length < count && !Grow(count)) return;
    for (std::uint32_t i = 0; i < count; ++i) Units[Length + i] = u'\t';
    Length += count;
  }
  void EndLine() {
    Put(kLineEnd);
    LineStart = Length;
    if (Length >= kFlushUnits) Flush();
  }
  // Ends the write with `failure`: nothing more reaches the file.
  void Fail(Status failure) {
    if (Result.IsOk()) Result = failure;
  }
  // Writes what is pending; the outcome of the whole write.
  Status Finish() {
    Flush();
    return Result;
  }

private:
  // Encodes and writes what is pending. The first failure stays in Result
  // and ends the writing.
  void Flush() {
    if (Result.Failed() || Length == 0) return;
    Result = Encode();
    if (Result.IsOk() && Bytes.GetLength() != 0 &&
        File->Write(Bytes.GetText(), Bytes.GetLength()) != Bytes.GetLength())
      Result = Status(StatusCode::IoError);  // the file took fewer bytes
    Length = 0;  // keeps the buffer for the next batch
    LineStart = 0;
  }
  // Room for `more` units beyond the pending ones.
  bool Grow(std::uint32_t more) {
    if (Result.Failed()) return false;
    if (more > 0xFFFFFFFEu - Length) {
      Result = Status(StatusCode::LimitExceeded);
      return false;
    }
    const std::uint32_t needed = Length + more;
    const std::uint32_t wanted = needed < kFlushUnits ? kFlushUnits + kFlushUnits / 2 : needed + needed / 2;
    Storage.SetLength(Length);
    Storage.Reserve(wanted > needed ? wanted : needed);
    if (Storage.GetBuffer() == nullptr || Storage.GetCapacity() < needed) {
      Result = Status(StatusCode::OutOfMemory);  // the lines are lost: say so
      Units = nullptr;
      Length = Capacity = LineStart = 0;
      return false;
    }
    Units = Storage.GetBuffer();
    Capacity = Storage.GetCapacity();
    return true;
  }
  // The pending units as bytes in Bytes, in one pass when its buffer is
  // large enough (as it is after the first batch), else counted first.
  Status Encode() {
    if (Encoding < 0 || Encoding >= encCount) return InvalidEncodingStatus();
    char* room = Bytes.GetCapacity() != 0 ? Bytes.GetBuffer() : nullptr;
    std::ptrdiff_t count = EncodeUnits(Encoding, Units, Length, room, Bytes.GetCapacity());
    // Compared as unsigned: where std::ptrdiff_t is 32-bit, UINT32_MAX
    // converted to it is -1 and would refuse every count.
    if (count < 0 || static_cast<std::uintmax_t>(count) >= UINT32_MAX) return Status(StatusCode::LimitExceeded);
    const auto size = static_cast<std::uint32_t>(count);
    if (size > Bytes.GetCapacity()) {
      Bytes.Reserve(size + size / 2);
      if (Bytes.GetBuffer() == nullptr || Bytes.GetCapacity() < size) return Status(StatusCode::OutOfMemory);
      EncodeUnits(Encoding, Units, Length, Bytes.GetBuffer(), Bytes.GetCapacity());
    }
    Bytes.SetLength(size);
    return Status::Ok();
  }

  OSLFileObject* File;
  int Encoding;
  EWideString Storage;  // owns the units of the batch
  char16_t* Units = nullptr;
  std::uint32_t Length = 0;
  std::uint32_t Capacity = 0;
  EString Bytes;
  std::uint32_t LineStart = 0;
  Status Result;
};

// Escapes into a buffer that is reused for every value and text. Each
// gives the escaped text, or null when the memory for it could not be had.
class Escaper {
public:
  const EWideString* XML(const EWideString& text, int indent) {
    Scratch.SetLength(0);
    return AppendEscapedXML(Scratch, text.GetText(), text.GetLength(), indent) ? &Scratch : nullptr;
  }
  const EWideString* C(const EWideString& text) {
    Scratch.SetLength(0);
    return AppendEscapedC(Scratch, text.GetText(), text.GetLength()) ? &Scratch : nullptr;
  }

private:
  EWideString Scratch;
};

struct WriteContext {
  LineWriter& Out;
  Escaper Escape;
  int Format;
};

// Text without any unit that needs a reference is copied as it is.
bool IsPlainText(const EWideString& text) {
  return text.GetLength() == 0 || !textunits::HasMarkupReferenced(text.GetBuffer(), text.GetLength());
}

// Tag "!--", compared without a call per node.
bool IsCommentTag(const EWideString& tag) {
  constexpr std::uint32_t length = sizeof descriptionCommentTag / sizeof(char16_t) - 1;
  return tag.GetLength() == length && std::memcmp(tag.GetBuffer(), descriptionCommentTag, length * sizeof(char16_t)) == 0;
}

// A text that could not be escaped fails the write: the document would
// come out without it.
void PutEscapedXML(WriteContext& w, const EWideString& text, int indent) {
  if (IsPlainText(text)) {
    w.Out.Put(text);
  } else if (const EWideString* escaped = w.Escape.XML(text, indent)) {
    w.Out.Put(*escaped);
  } else {
    w.Out.Fail(Status(StatusCode::OutOfMemory));
  }
}

// An attribute value as the format writes it; null when it could not be
// escaped.
const EWideString* EscapedValue(WriteContext& w, const EWideString& raw) {
  if (w.Format == formatEscaped) return w.Escape.C(raw);
  return IsPlainText(raw) ? &raw : w.Escape.XML(raw, -1);
}

void WriteStartTag(const EDescription& node, WriteContext& w, int indent) {
  LineWriter& out = w.Out;
  out.Indent(indent);
  out.Put(u'<');
  out.Put(node.Tag);
  static const EWideString kNoValue;
  for (int i = 0; i < node.GetAttributeCount(); ++i) {
    const AttributeRecord* record = node.GetAttributeAt(i);
    const EWideString& raw = record->Value ? *record->Value : kNoValue;
    const EWideString* value = EscapedValue(w, raw);
    if (!value) {
      out.Fail(Status(StatusCode::OutOfMemory));
      return;
    }
    const auto width = static_cast<std::int64_t>(out.LineLength()) + value->GetLength() + record->Name.GetLength() +
                       kAttributeFrame;
    if (width >= kLineWidth - indent) {
      out.EndLine();
      out.Indent(indent);
      out.Put(u' ');
    }
    out.Put(u' ');
    out.Put(record->Name);
    out.Put(u"=\"");
    out.Put(*value);
    out.Put(u'"');
  }
}

void WriteNode(const EDescription& node, WriteContext& w, int indent) {
  LineWriter& out = w.Out;
  const int childCount = node.GetChildCount();
  const bool hasTag = node.Tag.GetLength() != 0;
  if (!hasTag && childCount == 0) {  // a text node, or an empty root
    out.Indent(indent);
    PutEscapedXML(w, node.Content, indent);
    out.EndLine();
    return;
  }
  int childIndent = indent;
  if (hasTag) {
    if (IsCommentTag(node.Tag)) {
      out.Indent(indent);
      out.Put(u'<');
      out.Put(node.Content);
      out.EndLine();
    } else {
      childIndent = indent + 1;
      WriteStartTag(node, w, indent);
      const EDescription* only = childCount == 1 ? node.GetChildAt(0) : nullptr;
      if (childCount == 0) {
        out.Put(u"/>");
      } else if (only && only->Tag.GetLength() == 0 && only->GetChildCount() == 0 && !HasLineBreak(only->Content)) {
        // A single line of text stays on the element's line.
        out.Put(u'>');
        PutEscapedXML(w, only->Content, 0);
        out.Put(u"</");
        out.Put(node.Tag);
        out.Put(u'>');
        out.EndLine();
        return;
      } else {
        out.Put(u'>');
      }
      out.EndLine();
    }
  }
  for (int i = 0; i < childCount; ++i) WriteNode(*node.GetChildAt(i), w, childIndent);
  if (hasTag && childCount > 0) {
    out.Indent(indent);
    out.Put(u"</");
    out.Put(node.Tag);
    out.Put(u'>');
    out.EndLine();
  }
}

}  // namespace

OSLResult EDescription::WriteDescription(OSLFileObject* file, int indent, int format, int encoding) const {
  LineWriter out(file, encoding);
  if (format == formatDocument) {
    out.Put(kHeaderStart);
    if (const char* name = GetEncodingName(encoding)) {
      for (const char* c = name; *c != 0; ++c) out.Put(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    }
    out.Put(kHeaderEnd);
    out.EndLine();
    format = formatXML;
  }
  WriteContext context{out, Escaper(), format};
  WriteNode(*this, context, indent);
  return EncodingResult(out.Finish());
}
