/*
 * Reads and writes the byte form of one directory level. Parse takes the entry count, checks it
 * against the bytes left, then has ParseEntry read each entry through a FieldReader that refuses
 * any read past the span. It hands all items to the list in one sorted insertion. Serialize
 * appends each entry through SerializeEntry and writes the count into the first four bytes last,
 * because items without an entry are skipped. Names are read from UTF-8 and written as UTF-8, and
 * a name whose reading was not exact is refused on writing.
 */
#include "archive/directory_record.h"

#include <cstring>
#include <new>
#include <string>

#include "archive/archive_name.h"
#include "core/little_endian.h"

namespace directory_record {

namespace {

// Stored directory entry fields before the extra data.
constexpr std::uint32_t EntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4;  // length .. extra length
constexpr std::uint32_t EntryCountSize = 4;
constexpr std::uint32_t NameLengthSize = 4;
// The smallest stored entry: no extra data, no name.
constexpr std::uint32_t EntryMinimumSize = EntryFixedSize + NameLengthSize;

// Offsets within the 36-byte fixed part: an 8-byte length, 4-byte attribute and encode type,
// 8-byte offset, the file time in bytes 24 to 31, then the 4-byte extra length.
constexpr std::uint32_t EntryLengthOffset = 0;
constexpr std::uint32_t EntryAttributeOffset = 8;
constexpr std::uint32_t EntryEncodeTypeOffset = 12;
constexpr std::uint32_t EntryOffsetOffset = 16;
constexpr std::uint32_t EntryTimeOffset = 24;
constexpr std::uint32_t EntryExtraLengthOffset = 32;

const Status Truncated(StatusCode::Damaged, "a directory entry reaches past its record");
const Status NoMemory(StatusCode::OutOfMemory, "no memory for the directory");

// Takes fields off the record's bytes, never past their end.
class FieldReader {
public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : Next(bytes.data()), Available(bytes.size()) {}

  // Either copies all `size` bytes and advances, or copies nothing and leaves the position as it
  // was. A zero size always succeeds and skips memcpy, so an empty span's data pointer is never
  // passed to it.
  bool ReadExact(void* buffer, std::uint32_t size) {
    if (size > Available) return false;
    if (size) std::memcpy(buffer, Next, size);
    Next += size;
    Available -= size;
    return true;
  }

  // Four bytes taken as a little-endian word; fails with nothing consumed when fewer than four
  // remain.
  bool Read32(std::uint32_t* value) {
    std::uint8_t bytes[4];
    if (!ReadExact(bytes, sizeof bytes)) return false;
    *value = le::Load32(bytes);
    return true;
  }

  std::uint64_t Left() const { return Available; }

private:
  const std::uint8_t* Next;
  std::size_t Available;
};

// The stored name as the code page's text: what precedes the first zero,
// converted from UTF-8 when the entry says so; *conversion tells whether
// it is the stored name.
std::string NameText(const std::vector<char>& stored, bool utf8, archive_name::NameConversion* conversion) {
  // Only the bytes before the first zero count: stored "ab\0c" gives a text length of 2.
  // *conversion is preset to Exact, so a plain copy reports an exact name and only FromUTF8 can
  // change it.
  const void* zero = std::memchr(stored.data(), 0, stored.size());
  const auto textLength =
      zero ? std::uint32_t(static_cast<const char*>(zero) - stored.data()) : std::uint32_t(stored.size());
  *conversion = archive_name::NameConversion::Exact;
  std::string name =
      utf8 ? archive_name::FromUTF8(stored.data(), textLength, conversion) : std::string(stored.data(), textLength);
  // A converted name ends at its first zero as well.
  name.resize(std::strlen(name.c_str()));
  return name;
}

// Reads one entry in stored order (fixed part, extra data, name length, name) and appends its list
// item; any failure returns before anything is appended.
Status ParseEntry(FieldReader& reader, std::vector<std::unique_ptr<EKURAArchive::EFileName>>& items) {
  std::uint8_t fixed[EntryFixedSize];
  if (!reader.ReadExact(fixed, EntryFixedSize)) return Truncated;
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new (std::nothrow) EKURAArchive::EFileEntry);
  if (!entry) return NoMemory;
  entry->Length = le::Load64(fixed + EntryLengthOffset);
  entry->Attribute = le::Load32(fixed + EntryAttributeOffset);
  entry->EncodeType = le::Load32(fixed + EntryEncodeTypeOffset);
  entry->Offset = le::Load64(fixed + EntryOffsetOffset);
  std::memcpy(entry->FileTime, fixed + EntryTimeOffset, sizeof entry->FileTime);

  const std::uint32_t extraLength = le::Load32(fixed + EntryExtraLengthOffset);
  // Checked against the bytes left before allocating, so a huge stored length fails as Truncated
  // instead of costing memory.
  if (extraLength > reader.Left()) return Truncated;
  if (extraLength) {
    // Reserves the extra buffer that ReadExact fills in the next step.
    if (!entry->SetExtraData(nullptr, extraLength)) return NoMemory;
    if (!reader.ReadExact(entry->ExtraData.get(), extraLength)) return Truncated;
  }

  std::uint32_t nameLength = 0;
  if (!reader.Read32(&nameLength)) return Truncated;
  if (nameLength > reader.Left()) return Truncated;
  if (nameLength) {
    std::vector<char> stored(nameLength);
    if (!reader.ReadExact(stored.data(), nameLength)) return Truncated;
    // The attribute's UTF-8 bit decides whether the name is converted or copied as it is.
    const std::string name = NameText(stored, (entry->Attribute & AttributeUTF8Name) != 0, &entry->NameRead);
    if (!entry->SetName(name.data(), std::uint32_t(name.size()))) return NoMemory;
    // When the name did not convert exactly, the stored bytes up to their first zero are kept
    // beside it.
    if (entry->NameRead != archive_name::NameConversion::Exact) {
      const char* begin = stored.data();
      const void* zero = std::memchr(begin, 0, stored.size());
      entry->StoredName.assign(begin, zero ? static_cast<const char*>(zero) : begin + stored.size());
    }
  }
  const char* name = entry->GetName();
  std::unique_ptr<EKURAArchive::EFileName> item(new EKURAArchive::EFileName(name, std::move(entry)));
  if (!item) return NoMemory;
  // The key the level is searched by: one that lost its name for want of
  // memory would hide the entry.
  if (item->GetLength() != EString::TextLength(name)) return NoMemory;
  items.push_back(std::move(item));
  return Status::Ok();
}

// Appends one entry's stored form.
Status SerializeEntry(const EKURAArchive::EFileEntry& entry, std::vector<std::uint8_t>& bytes) {
  std::uint8_t fixed[EntryFixedSize];
  le::Store64(fixed + EntryLengthOffset, entry.Length);
  // The UTF-8 bit is always set, because the name below is always written as UTF-8.
  le::Store32(fixed + EntryAttributeOffset, entry.Attribute | AttributeUTF8Name);
  le::Store32(fixed + EntryEncodeTypeOffset, entry.EncodeType);
  le::Store64(fixed + EntryOffsetOffset, entry.Offset);
  std::memcpy(fixed + EntryTimeOffset, entry.FileTime, sizeof entry.FileTime);
  // CRC-checked types always get room for their check values, so that the
  // record keeps its size when it is rewritten with them.
  const bool reserve = (entry.EncodeType & EncodeCRCCheckedBit) && entry.ExtraLength < EncodeCRCExtraLength;
  // A CRC-checked entry with an ExtraLength of 0 gets 8 zero bytes. Any shorter extra data it had
  // is replaced by those zeros, not copied.
  const std::uint32_t extraLength = reserve ? EncodeCRCExtraLength : entry.ExtraLength;
  le::Store32(fixed + EntryExtraLengthOffset, extraLength);
  bytes.insert(bytes.end(), fixed, fixed + EntryFixedSize);
  // An entry with an extra length but no buffer also gets zeros of that length.
  if (reserve || !entry.ExtraData) {
    bytes.insert(bytes.end(), extraLength, 0);
  } else {
    bytes.insert(bytes.end(), entry.ExtraData.get(), entry.ExtraData.get() + extraLength);
  }

  std::uint8_t nameLength[NameLengthSize];
  // An entry without a name stores only the length word 0.
  if (entry.NameLength == 0) {
    le::Store32(nameLength, 0);
    bytes.insert(bytes.end(), nameLength, nameLength + NameLengthSize);
    return Status::Ok();
  }
  // A name that reading altered would be stored as another name.
  std::string utf8;
  if (entry.NameRead != archive_name::NameConversion::Exact || !archive_name::ToUTF8(entry.GetName(), &utf8))
    return Status(StatusCode::InvalidArgument, "a name is no text of the code page");
  // The stored length counts the closing zero: "abc" is written as length 4, then a, b, c, 0.
  le::Store32(nameLength, std::uint32_t(utf8.size() + 1));
  bytes.insert(bytes.end(), nameLength, nameLength + NameLengthSize);
  bytes.insert(bytes.end(), utf8.begin(), utf8.end());
  bytes.push_back(0);
  return Status::Ok();
}

}  // namespace

Expected<std::unique_ptr<EKURAArchive::EFileList>> Parse(std::span<const std::uint8_t> bytes) {
  FieldReader reader(bytes);
  std::uint32_t count = 0;
  if (!reader.Read32(&count)) return Status(StatusCode::Damaged, "the directory has no entry count");
  // Every entry takes at least 40 bytes, so 100 bytes left allow at most 2 entries. This bounds
  // the reserve below, whatever the stored count says.
  if (count > reader.Left() / EntryMinimumSize)
    return Status(StatusCode::Damaged, "more entries than the directory holds");
  std::unique_ptr<EKURAArchive::EFileList> list(new EKURAArchive::EFileList);
  if (!list) return NoMemory;
  std::vector<std::unique_ptr<EKURAArchive::EFileName>> items;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The first failing entry ends the parse, and the items read so far are dropped with it.
    if (Status parsed = ParseEntry(reader, items); parsed.Failed()) return parsed;
  }
  // In the order one-by-one insertion gives, whatever order the record has.
  if (!list->InsertAllSorted(std::move(items))) return NoMemory;
  return list;
}

Expected<std::vector<std::uint8_t>> Serialize(const EKURAArchive::EFileList& list) {
  // Four placeholder bytes for the count, filled in once the entries have been counted.
  std::vector<std::uint8_t> bytes(EntryCountSize);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileEntry* entry = list.GetAt(i)->Entry.get();
    // Items without an entry are neither counted nor written, so the count can be less than
    // GetSize.
    if (!entry) continue;
    ++count;
    if (Status serialized = SerializeEntry(*entry, bytes); serialized.Failed()) return serialized;
  }
  le::Store32(bytes.data(), count);
  // The size is checked only after the whole record is built.
  if (bytes.size() > 0xFFFFFFFFu) return Status(StatusCode::LimitExceeded, "the directory record exceeds 4 GiB");
  return bytes;
}

}  // namespace directory_record
