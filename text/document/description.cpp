/*
 * Implements the EDescription node: its owned children, and its attributes kept sorted by exact
 * name for binary search. Setters reach PutAttribute through SetAttribute, and getters reach
 * records through FindAttributeValue and SearchAttribute. The numeric forms convert with the
 * attribute_number functions. Child lookup folds letter case, but attribute lookup does not.
 */
#include "text/document/description.h"

#include <cstdint>

#include "text/document/attribute_number.h"

OSL_IMPLEMENT_CLASS(EDescription, OSLObject, "EDescription")

namespace {

// Exact comparison by code unit; a null name reads as empty.
int CompareNames(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // The difference of the first differing units decides the order, so a prefix sorts first: "a"
  // before "ab", because 0 minus 'b' is negative.
  return static_cast<int>(*a) - static_cast<int>(*b);
}

bool IsEmpty(const char16_t* text) { return !text || *text == 0; }

}  // namespace

EDescription::EDescription() = default;

EDescription::~EDescription() {
  // Most nodes have neither: no calls for them.
  if (!Children.IsEmpty()) RemoveAllChildren();
  if (!Attributes.IsEmpty()) RemoveAllAttributes();
}

EDescription* EDescription::CreateInstance() const { return new EDescription; }

int EDescription::OnError(const EString& /*message*/) { return 0; }

int EDescription::OnWarning(const EString& /*message*/) { return 0; }

void EDescription::SetTag(const char16_t* tag) {
  if (IsEmpty(tag)) {
    Tag = u"";
    return;
  }
  // A pointer to this node's own tag buffer already holds the same text, so the assignment is
  // skipped rather than reading from itself.
  if (Tag.GetLength() != 0 && tag == Tag.GetBuffer()) return;
  Tag = tag;
}

int EDescription::FindChildIndex(int start, const char16_t* tag) const {
  const std::uint32_t count = Children.GetSize();
  // A negative start becomes a huge unsigned value, so the loop does not run and the result is -1.
  for (std::uint32_t i = static_cast<std::uint32_t>(start); i < count; ++i) {
    const EDescription* child = Children.GetAt(i);
    if (!child) continue;
    if (tag ? CompareNoCase(child->Tag.GetText(), tag) == 0 : child->Tag.GetLength() == 0)
      return static_cast<int>(i);
  }
  return -1;
}

EDescription* EDescription::FindChild(int start, const char16_t* tag, int* next) const {
  const int index = FindChildIndex(start, tag);
  if (next) *next = index < 0 ? -1 : index + 1;
  return index < 0 ? nullptr : GetChildAt(index);
}

bool EDescription::AppendChild(EDescription* node) {
  // Parent is set only after the array has taken the node, so a failed append leaves the node
  // untouched.
  if (!node || Children.Add(node) < 0) return false;
  node->Parent = this;
  return true;
}

void EDescription::RemoveAllChildren() {
  for (std::uint32_t i = Children.GetSize(); i-- > 0;) delete Children.GetAt(i);
  Children.RemoveAll();
}

void EDescription::RemoveAllAttributes() {
  for (std::uint32_t i = Attributes.GetSize(); i-- > 0;) delete Attributes.GetAt(i);
  Attributes.RemoveAll();
}

int EDescription::SearchAttribute(const char16_t* name) const {
  int low = 0;
  int high = static_cast<int>(Attributes.GetSize()) - 1;
  while (low <= high) {
    // Midpoint taken as an offset from low, so low + high is never formed.
    const int middle = low + (high - low) / 2;
    const int order = CompareNames(Attributes.GetAt(middle)->Name.GetText(), name);
    if (order == 0) return middle;
    if (order < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  // Encodes the insertion point. With names "a" and "c", searching "b" ends with low = 1, so the
  // result is -2, and PutAttribute inserts at -(-2) - 1 = 1.
  return -low - 1;
}

const EWideString* EDescription::FindAttributeValue(const char16_t* name) const {
  const int index = SearchAttribute(name);
  return index < 0 ? nullptr : Attributes.GetAt(index)->Value.get();
}

bool EDescription::PutAttribute(const char16_t* name, std::uint32_t nameLength, const char16_t* value,
                                std::uint32_t valueLength) {
  // Made first: the texts may lie in the record it replaces.
  AttributeRecord* fresh = AttributeRecord::Create(name, nameLength, value, valueLength);
  // The search needs a terminated name: the record's, or a copy.
  EWideString ownName;
  // Without a record there is no terminated copy of the name, so a local copy serves the search.
  if (!fresh) ownName.Assign(name, nameLength);
  const int index = SearchAttribute(fresh ? fresh->Name.GetText() : ownName.GetText());
  if (index >= 0) {
    AttributeRecord* old = Attributes.GetAt(index);
    if (!fresh) {
      old->Value.reset();  // what could be stored: no value
      return false;
    }
    // Same name, same slot: the sort order holds without moving anything.
    Attributes.SetAt(index, fresh);
    delete old;
    return true;
  }
  if (!fresh) return false;
  // If the array cannot grow, the new record is freed and the attribute stays missing.
  if (Attributes.InsertAt(static_cast<std::uint32_t>(-index - 1), fresh)) return true;
  delete fresh;
  return false;
}

EWideString EDescription::GetAttribute(const char16_t* name, const char16_t* defaultValue) const {
  if (const EWideString* value = FindAttributeValue(name)) return *value;
  return EWideString(IsEmpty(defaultValue) ? u"" : defaultValue);
}

void EDescription::SetAttribute(const char16_t* name, const char16_t* value) {
  const char16_t* text = IsEmpty(value) ? u"" : value;
  const char16_t* key = IsEmpty(name) ? u"" : name;
  // Both lengths are measured on terminated texts, and a null or empty name is stored under the
  // empty name.
  PutAttribute(key, EWideString::TextLength(key), text, EWideString::TextLength(text));
}

int EDescription::GetAttrInteger(const char16_t* name, int defaultValue) const {
  const EWideString* value = FindAttributeValue(name);
  if (!value) return defaultValue;
  int result = defaultValue;
  // On a failed parse the result keeps the default: "1B" gives defaultValue.
  ParseAttrInteger(value->GetText(), value->GetLength(), &result);
  return result;
}

int EDescription::GetAttrHex(const char16_t* name, int defaultValue) const {
  const EWideString* value = FindAttributeValue(name);
  if (!value) return defaultValue;
  // A present value ignores the default: "xyz" yields attrHexNoDigit, not defaultValue.
  return ParseAttrHex(value->GetText(), value->GetLength());
}

double EDescription::GetAttrReal(const char16_t* name, double defaultValue) const {
  const EWideString* value = FindAttributeValue(name);
  if (!value) return defaultValue;
  double result = defaultValue;
  ParseAttrReal(value->GetText(), value->GetLength(), &result);
  return result;
}

void EDescription::SetAttrInteger(const char16_t* name, int value) {
  // Room for the longest form, "0FFFFFFFFH", and its terminator.
  char16_t text[attrIntegerMaxLength + 1];
  FormatAttrInteger(value, text);
  SetAttribute(name, text);
}

void EDescription::SetAttrHex(const char16_t* name, int value) {
  char16_t text[attrHexLength + 1];
  FormatAttrHex(value, text);
  SetAttribute(name, text);
}

void EDescription::SetAttrReal(const char16_t* name, double value) {
  SetAttribute(name, EWideString::Fraction(value, 0).GetText());
}
