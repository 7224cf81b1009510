/*
 * Parses and stores the little-endian records of a PE image's headers and resource directory, and
 * finds the headers through an ImageSource. ReadHeaders comes first: its Headers feed
 * ReadOptionalHeader and ReadSectionHeader, and the OptionalHeader it yields feeds
 * ReadDataDirectory. The resource-directory readers work on an in-memory span instead and return
 * views that point into it, so those bytes must outlive the views. Each reader checks only that
 * its record lies inside the bytes, and returns Damaged otherwise.
 */
#include "files/pe_layout.h"

#include <algorithm>
#include <cstring>

#include "core/little_endian.h"

namespace pe {

const char MessageNotPEImage[] = "not a PE image (no valid MZ and PE headers)";

namespace {

// Header faults share one message; the tree faults from Outside carry none.
Status NotPEImage() { return Status(StatusCode::Damaged, MessageNotPEImage); }
Status Outside() { return Status(StatusCode::Damaged); }

}  // namespace

// --- Records ---------------------------------------------------------------------

FileHeader FileHeader::Parse(const std::uint8_t* bytes) {
  FileHeader h;
  h.SectionCount = le::Load16(bytes + FileHeaderSectionCount);
  h.SymbolTable = le::Load32(bytes + FileHeaderSymbolTable);
  h.OptionalHeaderSize = le::Load16(bytes + FileHeaderOptionalHeaderSize);
  return h;
}

SectionHeader SectionHeader::Parse(const std::uint8_t* bytes) {
  SectionHeader h;
  // All 8 name bytes are copied as they are, with no terminator added.
  std::memcpy(h.Name, bytes, SectionNameSize);
  h.VirtualSize = le::Load32(bytes + SectionVirtualSize);
  h.VirtualAddress = le::Load32(bytes + SectionVirtualAddress);
  h.RawDataSize = le::Load32(bytes + SectionRawDataSize);
  h.RawDataPointer = le::Load32(bytes + SectionRawDataPointer);
  return h;
}

void SectionHeader::Store(std::uint8_t* bytes) const {
  std::memcpy(bytes, Name, SectionNameSize);
  le::Store32(bytes + SectionVirtualSize, VirtualSize);
  le::Store32(bytes + SectionVirtualAddress, VirtualAddress);
  le::Store32(bytes + SectionRawDataSize, RawDataSize);
  le::Store32(bytes + SectionRawDataPointer, RawDataPointer);
}

// The comparison covers all 8 bytes, so padding must be zero for a match.
bool SectionHeader::IsResourceSection() const { return std::memcmp(Name, ResourceSectionName, SectionNameSize) == 0; }

ResourceTable ResourceTable::Parse(const std::uint8_t* bytes) {
  ResourceTable t;
  t.NamedCount = le::Load16(bytes + ResourceTableNamedCount);
  t.IdCount = le::Load16(bytes + ResourceTableIdCount);
  return t;
}

void ResourceTable::Store(std::uint8_t* bytes, const std::uint8_t* header) const {
  // The 12 kept header bytes go first, then the counts overwrite bytes 12 to 15.
  std::memcpy(bytes, header, ResourceTableHeaderSize);
  le::Store16(bytes + ResourceTableNamedCount, NamedCount);
  le::Store16(bytes + ResourceTableIdCount, IdCount);
}

ResourceEntry ResourceEntry::Parse(const std::uint8_t* bytes) {
  return {le::Load32(bytes + ResourceEntryNameOrId), le::Load32(bytes + ResourceEntryTarget)};
}

void ResourceEntry::Store(std::uint8_t* bytes) const {
  le::Store32(bytes + ResourceEntryNameOrId, NameOrId);
  le::Store32(bytes + ResourceEntryTarget, Target);
}

ResourceDataEntry ResourceDataEntry::Parse(const std::uint8_t* bytes) {
  ResourceDataEntry d;
  d.Address = le::Load32(bytes + ResourceDataAddress);
  d.Size = le::Load32(bytes + ResourceDataSize);
  d.CodePage = le::Load32(bytes + ResourceDataCodePage);
  return d;
}

void ResourceDataEntry::Store(std::uint8_t* bytes) const {
  // The whole 16 bytes are cleared first so that the reserved word at offset 12 is written as 0.
  std::memset(bytes, 0, ResourceDataEntrySize);
  le::Store32(bytes + ResourceDataAddress, Address);
  le::Store32(bytes + ResourceDataSize, Size);
  le::Store32(bytes + ResourceDataCodePage, CodePage);
}

// --- Finding the headers -----------------------------------------------------------

bool MemoryImage::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
  // The bound is checked before any copy, so a false answer leaves the buffer untouched.
  if (!le::Holds(Bytes, offset, count)) return false;
  // A zero count copies nothing, which keeps an empty span's data pointer out of memcpy.
  if (count) std::memcpy(buffer, Bytes.data() + offset, count);
  return true;
}

Expected<Headers> ReadHeaders(ImageSource& image, std::uint32_t minimumHeadersSize) {
  std::uint8_t dos[DosHeaderSize];
  if (!image.ReadAt(0, dos, DosHeaderSize)) return NotPEImage();
  Headers h;
  h.SignatureOffset = le::Load32(dos + DosNewHeaderField);
  // Checked before anything is read there: nothing is sought past the end.
  // (Bounded by 4 GiB too, so that the header offsets cannot wrap.)
  const std::uint64_t needed = std::max<std::uint64_t>(minimumHeadersSize, SignatureSize + FileHeaderSize);
  // The sum is taken in 64 bits. Example: image length 0x400, e_lfanew 0x80, minimum 0xE4: 0x80 +
  // 0xE4 = 0x164 passes, while e_lfanew 0x350 gives 0x434 and fails. Because needed is at least 24
  // and the limit is 0xFFFFFFFF, the 32-bit offsets computed below cannot wrap.
  if (h.SignatureOffset + needed > std::min<std::uint64_t>(image.GetLength(), 0xFFFFFFFF)) return NotPEImage();

  std::uint8_t signature[SignatureSize];
  // The four bytes at e_lfanew must be exactly "PE\0\0".
  if (!image.ReadAt(h.SignatureOffset, signature, SignatureSize) ||
      std::memcmp(signature, Signature, SignatureSize) != 0)
    return NotPEImage();
  h.FileHeaderOffset = h.SignatureOffset + SignatureSize;
  std::uint8_t file[FileHeaderSize];
  if (!image.ReadAt(h.FileHeaderOffset, file, FileHeaderSize)) return NotPEImage();
  h.File = FileHeader::Parse(file);
  h.OptionalHeaderOffset = h.FileHeaderOffset + FileHeaderSize;
  // Widened because OptionalHeaderSize can reach 0xFFFF; whether the table lies inside the image
  // is left to ReadSectionHeader.
  h.SectionTableOffset = std::uint64_t{h.OptionalHeaderOffset} + h.File.OptionalHeaderSize;
  return h;
}

Expected<OptionalHeader> ReadOptionalHeader(ImageSource& image, const Headers& headers) {
  std::uint8_t magic[2];
  // The magic is the optional header's first 16-bit word and tells which of the two forms follows.
  if (!image.ReadAt(headers.OptionalHeaderOffset + std::uint64_t{OptionalHeaderMagic}, magic, sizeof magic))
    return NotPEImage();
  OptionalHeader o;
  const std::uint16_t form = le::Load16(magic);
  if (form != PE32Magic && form != PE32PlusMagic) return NotPEImage();
  o.PE32Plus = form == PE32PlusMagic;
  // The count sits at 92 in PE32 and at 108 in PE32+; the directories follow right after its 4
  // bytes.
  const std::uint32_t countField = o.PE32Plus ? PE32PlusDirectoryCountField : PE32DirectoryCountField;
  const std::uint32_t declared = headers.File.OptionalHeaderSize;
  // The declared size must cover the count: at least 96 bytes for PE32 and 112 for PE32+. The
  // whole declared header must also lie inside the image.
  if (declared < countField + 4 || headers.OptionalHeaderOffset + std::uint64_t{declared} > image.GetLength())
    return NotPEImage();

  // Everything up to the directory count; the fields used lie before it.
  std::uint8_t fields[PE32PlusDirectoryCountField + 4];
  // Only 96 or 112 bytes are read; the buffer is sized for the larger form.
  if (!image.ReadAt(headers.OptionalHeaderOffset, fields, countField + 4)) return NotPEImage();
  o.InitializedDataSize = le::Load32(fields + OptionalHeaderInitializedDataSize);
  o.SectionAlignment = le::Load32(fields + OptionalHeaderSectionAlignment);
  o.FileAlignment = le::Load32(fields + OptionalHeaderFileAlignment);
  o.SizeOfHeaders = le::Load32(fields + OptionalHeaderSizeOfHeaders);
  o.DirectoriesOffset = static_cast<std::uint32_t>(headers.OptionalHeaderOffset + countField + 4);
  // Both the count field and the declared size limit the count. Example: PE32 declaring 224 bytes
  // leaves (224 - 96) / 8 = 16 directories, so a count field of 20 yields 16 and a count field of
  // 2 yields 2.
  o.DirectoryCount = std::min<std::uint32_t>(le::Load32(fields + countField),
                                             (declared - countField - 4) / DataDirectorySize);
  return o;
}

Expected<DataDirectory> ReadDataDirectory(ImageSource& image, const OptionalHeader& optional, std::uint32_t index) {
  std::uint8_t bytes[DataDirectorySize];
  // The index is checked first, so DirectoryOffset is only used for directories that lie inside
  // the declared header.
  if (index >= optional.DirectoryCount || !image.ReadAt(optional.DirectoryOffset(index), bytes, DataDirectorySize))
    return NotPEImage();
  return DataDirectory{le::Load32(bytes + DataDirectoryAddress), le::Load32(bytes + DataDirectorySizeField)};
}

Expected<SectionHeader> ReadSectionHeader(ImageSource& image, const Headers& headers, std::uint32_t index) {
  std::uint8_t bytes[SectionHeaderSize];
  // SectionTableOffset may point past the image; ReadAt's bound check turns that into Damaged.
  if (!image.ReadAt(headers.SectionHeaderOffset(index), bytes, SectionHeaderSize)) return NotPEImage();
  return SectionHeader::Parse(bytes);
}

// --- The resource directory in memory ---------------------------------------------

Expected<ResourceTableView> ReadResourceTable(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // There are two checks: first the fixed 16 bytes, so the counts can be read, then the full
  // extent. Example: 1 named and 3 id entries need 16 + 4 * 8 = 48 bytes.
  if (!le::Holds(bytes, offset, ResourceTableSize)) return Outside();
  const ResourceTable counts = ResourceTable::Parse(bytes.data() + offset);
  if (!le::Holds(bytes, offset, counts.Extent())) return Outside();
  return ResourceTableView(bytes.data() + offset, counts);
}

char16_t ResourceNameView::At(std::uint32_t index) const {
  // Units are loaded byte-wise as little-endian, so they need no alignment; the index is widened
  // before doubling.
  return static_cast<char16_t>(le::Load16(Units + 2 * std::size_t{index}));
}

bool ResourceNameView::Equals(std::u16string_view text) const {
  // The comparison is exact, with no case folding, unlike PEResourceKeyBefore's ordering.
  if (text.size() != Length) return false;
  for (std::uint32_t i = 0; i < Length; ++i)
    if (At(i) != text[i]) return false;
  return true;
}

std::u16string ResourceNameView::ToString() const {
  std::u16string text(Length, u'\0');
  for (std::uint32_t i = 0; i < Length; ++i) text[i] = At(i);
  return text;
}

Expected<ResourceNameView> ReadResourceName(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (!le::Holds(bytes, offset, ResourceNameLengthSize)) return Outside();
  // The length counts UTF-16 units. Example: a length of 5 takes 2 + 10 = 12 bytes.
  const std::uint32_t length = le::Load16(bytes.data() + offset);
  // The byte count is computed in 64 bits, so a length of 0xFFFF cannot wrap.
  if (!le::Holds(bytes, offset + ResourceNameLengthSize, std::uint64_t{length} * 2)) return Outside();
  return ResourceNameView(bytes.data() + offset + ResourceNameLengthSize, length);
}

Expected<ResourceDataEntry> ReadResourceDataEntry(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // All 16 bytes must fit, the reserved word included.
  if (!le::Holds(bytes, offset, ResourceDataEntrySize)) return Outside();
  return ResourceDataEntry::Parse(bytes.data() + offset);
}

}  // namespace pe
