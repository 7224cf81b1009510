// The layout of a Windows PE image as far as its resources need it, written
// once for the resource reader (EXEImageFileObject) and the resource writer
// (EPEResourceWriter): every offset and constant of the DOS, file, optional
// and section headers and of the resource directory, the records parsed
// from their bytes (and stored back), and the bounds-checked steps that find
// the headers in an image. All numbers are little-endian.
//
// Reader and writer check different things on top (the reader what its
// callers rely on, the writer everything it rewrites), so the steps here
// check only where each record lies and that it lies inside the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/status.h"

namespace pe {

// --- DOS header ------------------------------------------------------------------

constexpr std::uint32_t DosHeaderSize = 64;
constexpr std::uint8_t DosMagic[2] = {'M', 'Z'};
constexpr std::uint32_t DosNewHeaderField = 0x3C;  // e_lfanew: the signature's file offset

// --- Signature and COFF file header ----------------------------------------------

constexpr std::uint8_t Signature[4] = {'P', 'E', 0, 0};
constexpr std::uint32_t SignatureSize = 4;

constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t FileHeaderSectionCount = 2;
constexpr std::uint32_t FileHeaderSymbolTable = 8;
constexpr std::uint32_t FileHeaderOptionalHeaderSize = 16;

// The least the resource reader asks of an image behind e_lfanew: the
// signature, the file header and a PE32 optional header's fixed fields.
constexpr std::uint32_t ReaderMinimumHeadersSize = 0xE4;

// --- Optional header (PE32 and PE32+) ---------------------------------------------

constexpr std::uint32_t OptionalHeaderMagic = 0;
constexpr std::uint16_t PE32Magic = 0x10B;
constexpr std::uint16_t PE32PlusMagic = 0x20B;
// These fields sit at the same place in both forms.
constexpr std::uint32_t OptionalHeaderInitializedDataSize = 8;
constexpr std::uint32_t OptionalHeaderSectionAlignment = 32;
constexpr std::uint32_t OptionalHeaderFileAlignment = 36;
constexpr std::uint32_t OptionalHeaderSizeOfImage = 56;
constexpr std::uint32_t OptionalHeaderSizeOfHeaders = 60;
constexpr std::uint32_t OptionalHeaderCheckSum = 64;
// The data directory count, followed by the directories themselves.
constexpr std::uint32_t PE32DirectoryCountField = 92;
constexpr std::uint32_t PE32PlusDirectoryCountField = 108;

constexpr std::uint32_t DataDirectorySize = 8;  // virtual address, size
constexpr std::uint32_t DataDirectoryAddress = 0;
constexpr std::uint32_t DataDirectorySizeField = 4;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
// The certificate table: its "address" is a file offset, past the last section.
constexpr std::uint32_t CertificateDirectoryIndex = 4;

// --- Section table ------------------------------------------------------------------

constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint32_t SectionNameSize = 8;
constexpr std::uint32_t SectionVirtualSize = 8;
constexpr std::uint32_t SectionVirtualAddress = 12;
constexpr std::uint32_t SectionRawDataSize = 16;
constexpr std::uint32_t SectionRawDataPointer = 20;
constexpr std::uint32_t SectionCharacteristics = 36;

// The whole 8-byte name is compared: ".rsrcx" is another section.
constexpr std::uint8_t ResourceSectionName[SectionNameSize] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr std::uint32_t ResourceSectionCharacteristics = 0x40000040;  // initialized data, readable

// --- Resource directory ---------------------------------------------------------------

// A table: characteristics, time stamp, version (12 bytes kept as they
// are), the named and the id entry counts, then the 8-byte entries.
constexpr std::uint32_t ResourceTableSize = 16;
constexpr std::uint32_t ResourceTableHeaderSize = 12;
constexpr std::uint32_t ResourceTableNamedCount = 12;
constexpr std::uint32_t ResourceTableIdCount = 14;

// An entry: a name-or-id word, then a target word; both are offsets from
// the section's start in their low 31 bits. The high bit of the first marks
// a name string, that of the second a subdirectory (else a data entry).
constexpr std::uint32_t ResourceEntrySize = 8;
constexpr std::uint32_t ResourceEntryNameOrId = 0;
constexpr std::uint32_t ResourceEntryTarget = 4;
constexpr std::uint32_t ResourceEntryHighBit = 0x80000000;
constexpr std::uint32_t ResourceEntryOffsetMask = 0x7FFFFFFF;

// A name string: a 16-bit unit count, then the UTF-16 units.
constexpr std::uint32_t ResourceNameLengthSize = 2;

// A data entry: the data's address (relative to the image base), its size,
// its code page, a reserved word.
constexpr std::uint32_t ResourceDataEntrySize = 16;
constexpr std::uint32_t ResourceDataAddress = 0;
constexpr std::uint32_t ResourceDataSize = 4;
constexpr std::uint32_t ResourceDataCodePage = 8;

// --- Records ----------------------------------------------------------------------------

// The COFF file header fields the resource code uses.
struct FileHeader {
  std::uint16_t SectionCount = 0;
  std::uint32_t SymbolTable = 0;  // file offset of the COFF symbols, 0 for none
  std::uint16_t OptionalHeaderSize = 0;

  // From the FileHeaderSize bytes at `bytes`.
  static FileHeader Parse(const std::uint8_t* bytes);
};

// One section header.
struct SectionHeader {
  std::uint8_t Name[SectionNameSize] = {};
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawDataSize = 0;
  std::uint32_t RawDataPointer = 0;

  // From the SectionHeaderSize bytes at `bytes`.
  static SectionHeader Parse(const std::uint8_t* bytes);
  // Writes the name and the four fields above at `bytes`; the others stay.
  void Store(std::uint8_t* bytes) const;
  // Whether the 8-byte name is exactly ".rsrc" (zero-filled).
  bool IsResourceSection() const;
};

// A resource directory table's entry counts.
struct ResourceTable {
  std::uint16_t NamedCount = 0;
  std::uint16_t IdCount = 0;

  // Named entries come first, then id entries.
  std::uint32_t EntryCount() const { return std::uint32_t{NamedCount} + IdCount; }
  // The bytes the table and its entries take.
  std::uint64_t Extent() const { return ResourceTableSize + std::uint64_t{EntryCount()} * ResourceEntrySize; }

  // From the ResourceTableSize bytes at `bytes`.
  static ResourceTable Parse(const std::uint8_t* bytes);
  // Writes `header` (ResourceTableHeaderSize bytes) and the counts at `bytes`.
  void Store(std::uint8_t* bytes, const std::uint8_t* header) const;
};

// One 8-byte directory entry.
struct ResourceEntry {
  std::uint32_t NameOrId = 0;
  std::uint32_t Target = 0;

  bool HasName() const { return (NameOrId & ResourceEntryHighBit) != 0; }
  std::uint32_t NameOffset() const { return NameOrId & ResourceEntryOffsetMask; }
  bool IsSubdirectory() const { return (Target & ResourceEntryHighBit) != 0; }
  std::uint32_t TargetOffset() const { return Target & ResourceEntryOffsetMask; }

  // From the ResourceEntrySize bytes at `bytes`.
  static ResourceEntry Parse(const std::uint8_t* bytes);
  void Store(std::uint8_t* bytes) const;
};

// One 16-byte data entry.
struct ResourceDataEntry {
  std::uint32_t Address = 0;  // relative to the image base
  std::uint32_t Size = 0;
  std::uint32_t CodePage = 0;

  // From the ResourceDataEntrySize bytes at `bytes`.
  static ResourceDataEntry Parse(const std::uint8_t* bytes);
  // Writes the entry (reserved word 0) at `bytes`.
  void Store(std::uint8_t* bytes) const;
};

// --- Finding the headers ------------------------------------------------------------------

// Where an image's bytes come from: the reader reads a file object piece by
// piece (it keeps only the headers in memory), the writer an image it holds.
class ImageSource {
public:
  virtual ~ImageSource() = default;
  // The image's length in bytes.
  virtual std::uint64_t GetLength() const = 0;
  // Exactly `count` bytes at `offset` into `buffer`; false when they are not
  // all inside the image or cannot be read.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) = 0;
};

// An image held in memory (not copied; must outlive the source).
class MemoryImage final : public ImageSource {
public:
  explicit MemoryImage(std::span<const std::uint8_t> bytes) : Bytes(bytes) {}
  std::uint64_t GetLength() const override { return Bytes.size(); }
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) override;

private:
  std::span<const std::uint8_t> Bytes;
};

// The description of every header fault, for those that show one.
extern const char MessageNotPEImage[];

// Where the headers are: e_lfanew, the signature there, the file header
// behind it, and where the optional header and the section table start.
// Header offsets are 32-bit, as the format's own offsets are.
struct Headers {
  std::uint32_t SignatureOffset = 0;  // e_lfanew
  std::uint32_t FileHeaderOffset = 0;
  FileHeader File;
  std::uint32_t OptionalHeaderOffset = 0;
  std::uint64_t SectionTableOffset = 0;  // may lie past the image: checked by whoever reads it

  // The file offset of section header `index`.
  std::uint64_t SectionHeaderOffset(std::uint32_t index) const {
    return SectionTableOffset + std::uint64_t{index} * SectionHeaderSize;
  }
};

// Reads the DOS header's e_lfanew, checks that at least
// max(`minimumHeadersSize`, signature + file header) bytes lie behind it,
// then that the signature is "PE\0\0", and reads the file header.
// Damaged (MessageNotPEImage) when any of it is missing.
Expected<Headers> ReadHeaders(ImageSource& image, std::uint32_t minimumHeadersSize = 0);

// The optional header fields the resource writer uses (both forms).
struct OptionalHeader {
  bool PE32Plus = false;
  std::uint32_t InitializedDataSize = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t DirectoriesOffset = 0;  // file offset of data directory 0
  // The directories both declared and inside the declared header size.
  std::uint32_t DirectoryCount = 0;

  // The file offset of data directory `index` (< DirectoryCount).
  std::uint32_t DirectoryOffset(std::uint32_t index) const { return DirectoriesOffset + index * DataDirectorySize; }
};

// Reads the optional header: a known magic, a declared size that holds the
// directory count and lies inside the image. Damaged (MessageNotPEImage)
// otherwise.
Expected<OptionalHeader> ReadOptionalHeader(ImageSource& image, const Headers& headers);

// A data directory: (virtual address, size).
struct DataDirectory {
  std::uint32_t Address = 0;
  std::uint32_t Size = 0;
};

// Reads data directory `index` (< optional.DirectoryCount). Damaged when it
// cannot be read.
Expected<DataDirectory> ReadDataDirectory(ImageSource& image, const OptionalHeader& optional, std::uint32_t index);

// Reads section header `index`. Damaged (MessageNotPEImage) when it lies
// outside the image.
Expected<SectionHeader> ReadSectionHeader(ImageSource& image, const Headers& headers, std::uint32_t index);

// --- The resource directory in memory ----------------------------------------------------

// A directory table whose entries all lie inside the bytes it was read from.
class ResourceTableView {
public:
  // `table` points at the table, whose entries the caller has checked.
  ResourceTableView(const std::uint8_t* table, ResourceTable counts) : Table(table), Counts(counts) {}

  // Named and id entries together.
  std::uint32_t EntryCount() const { return Counts.EntryCount(); }
  // Entry `index` (< EntryCount()).
  ResourceEntry Entry(std::uint32_t index) const {
    return ResourceEntry::Parse(Table + ResourceTableSize + index * ResourceEntrySize);
  }
  // The table's first ResourceTableHeaderSize bytes.
  const std::uint8_t* HeaderBytes() const { return Table; }

private:
  const std::uint8_t* Table;
  ResourceTable Counts;
};

// The table at `offset` of `bytes` (the resource section, or as much of the
// image as is held) with all its entries; Damaged when any lies outside.
Expected<ResourceTableView> ReadResourceTable(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// A name string whose units all lie inside the bytes it was read from.
class ResourceNameView {
public:
  // `units` points at `length` little-endian UTF-16 units the caller has checked.
  ResourceNameView(const std::uint8_t* units, std::uint32_t length) : Units(units), Length(length) {}

  // The number of units.
  std::uint32_t GetLength() const { return Length; }
  // Unit `index` (< GetLength()).
  char16_t At(std::uint32_t index) const;
  // Same length, same units (case-sensitive).
  bool Equals(std::u16string_view text) const;
  // The units as a string.
  std::u16string ToString() const;

private:
  const std::uint8_t* Units;
  std::uint32_t Length;
};

// The name string at `offset` of `bytes`; Damaged when it lies outside.
Expected<ResourceNameView> ReadResourceName(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// The data entry at `offset` of `bytes`; Damaged when it lies outside.
Expected<ResourceDataEntry> ReadResourceDataEntry(std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace pe
