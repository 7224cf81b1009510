// Helpers shared by the text tests: UTF-8 views of UTF-16 strings, a
// compact dump of a node tree, a node that records the reader's messages,
// and reading and writing documents through memory.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/stream_buffer.h"
#include "core/string.h"
#include "files/file_object.h"
#include "text/document/description.h"

namespace texttest {

// UTF-16 → UTF-8 without the system code page, so tests can compare with
// literals.
inline std::string Utf8(const char16_t* units, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned c = units[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
inline std::string Utf8(const EWideString& s) { return Utf8(s.GetText(), s.GetLength()); }

// UTF-8 (BMP only) → UTF-16, for building inputs from literals.
inline std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c;
      i += 1;
    } else if (c < 0xE0) {
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// Element: tag{name=value,...}[children]; text node: "content"; comment:
// <content. Content is shown as UTF-8, unescaped.
inline std::string Dump(const EDescription& node) {
  std::string out;
  if (node.Tag.Compare(descriptionCommentTag) == 0) {
    out = "<";
    out += Utf8(node.Content);
    return out;
  }
  if (node.Tag.GetLength() == 0 && node.GetChildCount() == 0 && node.GetAttributeCount() == 0) {
    out = "\"";
    out += Utf8(node.Content);
    out += "\"";
    return out;
  }
  out += Utf8(node.Tag);
  if (node.GetAttributeCount() != 0) {
    out += "{";
    for (int i = 0; i < node.GetAttributeCount(); ++i) {
      const AttributeRecord* record = node.GetAttributeAt(i);
      if (i != 0) out += ",";
      out += Utf8(record->Name) + "=" + (record->Value ? Utf8(*record->Value) : std::string("(null)"));
    }
    out += "}";
  }
  if (node.GetChildCount() != 0) {
    out += "[";
    for (int i = 0; i < node.GetChildCount(); ++i) {
      if (i != 0) out += ",";
      out += Dump(*node.GetChildAt(i));
    }
    out += "]";
  }
  return out;
}

// Records every OnError ("E:") and OnWarning ("W:") of a tree it reads;
// elements it creates share the log.
class RecordingDescription : public EDescription {
public:
  explicit RecordingDescription(std::shared_ptr<std::vector<std::string>> log = nullptr)
      : Log(log ? log : std::make_shared<std::vector<std::string>>()) {}
  EDescription* CreateInstance() const override { return new RecordingDescription(Log); }
  int OnError(const EString& message) override { return Record("E:", message); }
  int OnWarning(const EString& message) override { return Record("W:", message); }

  std::shared_ptr<std::vector<std::string>> Log;

private:
  int Record(const char* kind, const EString& message) {
    Log->push_back(kind + std::string(message.GetText(), message.GetLength()));
    return 0;
  }
};

// Reads `bytes` into `root` as ReadDescription does from a loaded file;
// with `lossless`, through the form that tells whether decoding lost any.
inline OSLResult Read(EDescription& root, const std::string& bytes, int format, int encoding,
                      bool* lossless = nullptr) {
  EStreamBuffer buffer;
  if (!bytes.empty()) {
    bytes.copy(reinterpret_cast<char*>(buffer.PutBuffer(static_cast<std::uint32_t>(bytes.size()))), bytes.size());
    buffer.Flush(static_cast<std::uint32_t>(bytes.size()));
  }
  return lossless ? root.ReadDescription(buffer, format, encoding, lossless)
                  : root.ReadDescription(buffer, format, encoding);
}

// A file object over a byte string; `Limit` cuts writes short.
class StringFile : public OSLFileObject {
public:
  OSLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* p, std::uint32_t n) override {
    const std::uint32_t k = Position < Bytes.size() ? std::min<std::uint32_t>(n, Size() - Position) : 0;
    Bytes.copy(static_cast<char*>(p), k, Position);
    Position += k;
    return k;
  }
  std::uint32_t Write(const void* p, std::uint32_t n) override {
    const std::uint32_t k = std::min<std::uint32_t>(n, Limit - std::min<std::uint32_t>(Limit, Size()));
    Bytes.append(static_cast<const char*>(p), k);
    Position = Size();
    return k;
  }
  std::uint32_t GetLength() override { return Size(); }
  std::uint32_t Seek(std::int32_t offset, int origin) override {
    const std::int64_t base = origin == seekBegin ? 0 : origin == seekCurrent ? Position : Size();
    Position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(base + offset, 0, Size()));
    return Position;
  }
  std::uint32_t GetPosition() override { return Position; }

  std::string Bytes;
  std::uint32_t Position = 0;
  std::uint32_t Limit = 0xFFFFFFFF;

private:
  std::uint32_t Size() const { return static_cast<std::uint32_t>(Bytes.size()); }
};

inline std::string Write(const EDescription& node, int indent, int format, int encoding, OSLResult* result = nullptr) {
  StringFile file;
  const OSLResult r = node.WriteDescription(&file, indent, format, encoding);
  if (result) *result = r;
  return file.Bytes;
}

}  // namespace texttest
