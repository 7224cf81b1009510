// EDescription: one node of a tagged-text (XML) tree — an element, a text
// node, a comment node or the nameless root of a document.
#pragma once

#include "core/object.h"
#include "core/ptr_array.h"
#include "core/result.h"
#include "core/string.h"
#include "text/document/attribute_array.h"
#include "text/document/attribute_record.h"

class EStreamBuffer;
class EDescriptionScanner;
class OSLFileObject;

// Description formats, for reading and writing.
constexpr int formatXML = 0;        // attribute values with XML references
constexpr int formatEscaped = 1;    // attribute values with backslash escapes
constexpr int formatDocument = 2;   // reading: decided by "<?xml"; writing: header, then XML

// The tag that marks a comment node; its Content holds the comment from
// "!--" through the closing "-->".
constexpr char16_t descriptionCommentTag[] = u"!--";

// The deepest element nesting the reader builds; deeper input is reported
// as an error instead of exhausting the stack.
constexpr int descriptionMaxDepth = 1000;

class EDescription : public OSLObject {
  OSL_DECLARE_CLASS()

public:
  EDescription();
  ~EDescription() override;
  EDescription(const EDescription&) = delete;
  EDescription& operator=(const EDescription&) = delete;

  // A new empty node of this node's own class (null when out of memory).
  virtual EDescription* CreateInstance() const;
  // The reader's reporting hooks; this class swallows the messages (texts
  // in the system code page) and returns 0.
  virtual int OnError(const EString& message);
  virtual int OnWarning(const EString& message);

  // Attribute values read as numbers; a missing or unreadable value gives
  // the default (GetAttrHex: a value without digits gives 0x80000000).
  virtual int GetAttrInteger(const char16_t* name, int defaultValue) const;
  virtual int GetAttrHex(const char16_t* name, int defaultValue) const;
  virtual double GetAttrReal(const char16_t* name, double defaultValue) const;
  // A copy of the value, or of the default (empty for null) when missing.
  virtual EWideString GetAttribute(const char16_t* name, const char16_t* defaultValue) const;
  virtual void SetAttrInteger(const char16_t* name, int value);
  virtual void SetAttrHex(const char16_t* name, int value);
  virtual void SetAttrReal(const char16_t* name, double value);
  // Replaces the value of an existing attribute in place or inserts a new
  // one in name order; null text stores an empty value.
  virtual void SetAttribute(const char16_t* name, const char16_t* value);

  const EWideString& GetTag() const { return Tag; }
  // Null or empty text empties the tag.
  void SetTag(const char16_t* tag);

  int GetChildCount() const { return static_cast<int>(Children.GetSize()); }
  // Null when the index (taken unsigned) is not below the count.
  EDescription* GetChildAt(int index) const { return Children.GetAt(static_cast<std::uint32_t>(index)); }
  // The first child at or after `start` whose tag equals `tag` with ASCII
  // letters folded; a null tag finds the first text node. -1 when none.
  int FindChildIndex(int start, const char16_t* tag) const;
  // The child FindChildIndex finds, or null; `next` (may be null) receives
  // the index to continue from, or -1.
  EDescription* FindChild(int start, const char16_t* tag, int* next) const;
  // Takes ownership of `node` and appends it as the last child. False
  // (ownership stays with the caller) when the child array cannot grow.
  bool AppendChild(EDescription* node);
  void RemoveAllChildren();
  void RemoveAllAttributes();

  // SetAttribute for a name and a value given by their units and lengths,
  // saying whether it was stored: false when the memory for it could not be
  // had, and the attribute is then missing, or kept with no value when it
  // replaced one.
  bool PutAttribute(const char16_t* name, std::uint32_t nameLength, const char16_t* value,
                    std::uint32_t valueLength);

  int GetAttributeCount() const { return static_cast<int>(Attributes.GetSize()); }
  // Records in name order; null when the index is out of range.
  const AttributeRecord* GetAttributeAt(int index) const {
    return Attributes.GetAt(static_cast<std::uint32_t>(index));
  }

  // Reader (description_reader.cpp): replaces this node's attributes and
  // children with the document in `buffer`. 0 on success, 1 when the text
  // had errors or part of it could not be held for want of memory (both
  // reported through OnError), or when its queued bytes could not be joined
  // or its header read for want of memory (the tree is then left as it
  // was), or the decoder's result code for a
  // bad encoding index.
  OSLResult ReadDescription(EStreamBuffer& buffer, int format, int defaultEncoding);
  // The same read, telling also whether the decoding kept every byte's
  // meaning: `lossless` (may be null) becomes true only when the bytes were
  // decoded and none of them became "?", was read as another character or
  // was left out (text/encoding/encoding_loss.h says which sequences do).
  OSLResult ReadDescription(EStreamBuffer& buffer, int format, int defaultEncoding, bool* lossless);
  // Fills this node from the scanner's position: the content of one
  // element, through its end tag (description_parser.cpp). 0, or 1 after
  // any reported error.
  int Parse(EDescriptionScanner& scanner, int mode);

  // Writer (description_writer.cpp): this node and its subtree at nesting
  // level `indent`. 0 on success; 1 when memory ran short or the file took
  // fewer bytes than written; the encoder's result code for a bad encoding
  // index.
  OSLResult WriteDescription(OSLFileObject* file, int indent, int format, int encoding) const;

  EDescription* Parent = nullptr;  // not owning; null for a root
  EWideString Tag;                 // empty for text nodes and roots
  EWideString Content;             // text of a text node or a comment

private:
  // Binary search by exact name: the record's index, or -(insertion
  // point) - 1 when absent.
  int SearchAttribute(const char16_t* name) const;
  const EWideString* FindAttributeValue(const char16_t* name) const;

  EAttributeArray Attributes;                   // sorted by name, unique
  EOwningPtrArray<EDescription> Children;       // document order
};

// The encoding ReadDescription decodes `length` bytes in when called with
// `format` and `defaultEncoding`: the one a leading "<?xml ... ?>" names,
// else the default.
int GetDocumentEncoding(const char* bytes, std::uint32_t length, int format, int defaultEncoding);
