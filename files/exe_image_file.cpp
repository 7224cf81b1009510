#include "files/exe_image_file.h"

#include <cstring>
#include <new>

#include "core/heap.h"
#include "core/string.h"

OSL_IMPLEMENT_CLASS(EXEImageFileObject, OSLFileObject, "EXEImageFileObject")

const char exeMessageNotPEImage[] = "有効な PE イメージファイルではありません。";
const char exeMessageImageNotOpen[] = "OpenPEImageFile 関数でイメージファイルが開かれていません。";
const char exeMessageNoResourceSection[] = "リソースセクションがありません。";
const char exeMessageTypeNotFound[] = "リソースタイプが見つかりません。";
const char exeMessageNameNotFound[] = "リソース識別子が見つかりません。";
const char exeMessageLanguageNotFound[] = "言語識別子が見つかりません。";
const char exeMessageBadDataEntry[] = "データエントリが不正です。";
const char exeMessageOutsideHeaderImage[] = "リソースデータが見つかりませんでした。";

namespace {

// PE/COFF layout.
constexpr std::uint32_t DosHeaderSize = 64;
constexpr std::uint32_t DosPEOffsetField = 0x3C;
constexpr std::uint32_t MinimumPEHeadersSize = 0xE4;  // signature + file header + optional header fields
constexpr std::uint8_t PESignature[4] = {'P', 'E', 0, 0};
constexpr std::uint32_t PESignatureSize = 4;
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t FileHeaderSectionCount = 2;
constexpr std::uint32_t FileHeaderOptionalHeaderSize = 16;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint32_t SectionVirtualAddress = 12;
constexpr std::uint32_t SectionRawDataSize = 16;
constexpr std::uint32_t SectionRawDataPointer = 20;
constexpr std::uint8_t ResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr std::uint32_t DirectoryTableSize = 16;
constexpr std::uint32_t DirectoryNamedCount = 12;
constexpr std::uint32_t DirectoryIdCount = 14;
constexpr std::uint32_t DirectoryEntrySize = 8;
constexpr std::uint32_t DataEntrySize = 16;
constexpr std::uint32_t DataEntryAddress = 0;
constexpr std::uint32_t DataEntrySize_ = 4;
constexpr std::uint32_t NameStringFlag = 0x80000000;
constexpr std::uint32_t OffsetMask = 0x7FFFFFFF;
constexpr std::uint32_t NoResourceData = 0x7FFFFFFF;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The resource section's three fields the reader uses.
struct SectionPlace {
  std::uint32_t VirtualAddress;
  std::uint32_t RawDataSize;
  std::uint32_t RawDataPointer;
};

SectionPlace ReadSectionPlace(const std::uint8_t* header) {
  return {Get32(header + SectionVirtualAddress), Get32(header + SectionRawDataSize),
          Get32(header + SectionRawDataPointer)};
}

}  // namespace

EXEResourceKey::EXEResourceKey(const char* text) {
  const auto value = reinterpret_cast<std::uintptr_t>(text);
  if (value <= 0xFFFF)
    Id = static_cast<std::uint16_t>(value);
  else
    Text = text;
}

void EXEImageFileObject::HeapDeleter::operator()(std::uint8_t* block) const { oslHeapFree(nullptr, block, 0); }

EXEImageFileObject::~EXEImageFileObject() { Close(); }

void EXEImageFileObject::Close() {
  HeaderImage.reset();
  HeaderImageSize = 0;
  ImageFile = nullptr;
  ImageLength = 0;
  FileHeader = OptionalHeader = SectionTable = ResourceSectionHeader = 0;
  HasResourceSection = false;
  DataOffset = DataSize = 0;
  Cursor = 0;
  Attributes = 0;
}

// Reads exactly `count` bytes at `offset` of the image file. Nothing is
// sought past the image's end: a writable base file would grow.
bool EXEImageFileObject::ReadImageAt(std::uint64_t offset, void* buffer, std::uint32_t count) {
  if (offset > ImageLength || count > ImageLength - offset) return false;
  if (ImageFile->SeekLarge(static_cast<std::int64_t>(offset), seekBegin) != offset) return false;
  return ImageFile->Read(buffer, count) == count;
}

// --- Finding where the resource data begin --------------------------------

// Walks type, name and language tables through the image file and keeps the
// lowest file offset of any resource data. A table that cannot be read in
// full is skipped. The entries visited are charged against a budget of what
// the image could hold without sharing, so that tables pointing at each
// other (or overlapping) cannot make the walk run away.
class EXEImageFileObject::DirectoryWalk {
public:
  DirectoryWalk(EXEImageFileObject& image, const SectionPlace& section)
      : Image(image), Section(section), Budget(image.ImageLength / DirectoryEntrySize + 1) {}

  bool Run() {
    WalkTable(Section.RawDataPointer, 0);
    return !Exhausted;
  }
  std::uint32_t GetLowest() const { return Lowest; }

private:
  static constexpr int LanguageLevel = 2;

  void WalkTable(std::uint64_t offset, int level) {
    std::uint8_t table[DirectoryTableSize];
    if (Exhausted || !Image.ReadImageAt(offset, table, DirectoryTableSize)) return;
    const std::uint32_t count = Get16(table + DirectoryNamedCount) + Get16(table + DirectoryIdCount);
    const std::uint32_t bytes = count * DirectoryEntrySize;
    if (offset + DirectoryTableSize + bytes > Image.ImageLength) return;  // cannot be read in full: skipped
    if (count > Budget) {
      Exhausted = true;
      return;
    }
    Budget -= count;
    std::unique_ptr<std::uint8_t[]> entries(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]);
    if (!entries || !Image.ReadImageAt(offset + DirectoryTableSize, entries.get(), bytes)) return;
    for (std::uint32_t i = 0; i < count && !Exhausted; ++i) {
      const std::uint32_t target = Get32(entries.get() + i * DirectoryEntrySize + 4);
      const std::uint64_t place = static_cast<std::uint64_t>(Section.RawDataPointer) + (target & OffsetMask);
      if (level < LanguageLevel)
        WalkTable(place, level + 1);
      else
        VisitDataEntry(place);
    }
  }

  void VisitDataEntry(std::uint64_t offset) {
    std::uint8_t entry[DataEntrySize];
    if (!Image.ReadImageAt(offset, entry, DataEntrySize)) return;
    const std::uint32_t fileOffset = Get32(entry + DataEntryAddress) - Section.VirtualAddress + Section.RawDataPointer;
    if (fileOffset < Lowest) Lowest = fileOffset;
  }

  EXEImageFileObject& Image;
  const SectionPlace Section;
  std::uint32_t Budget;
  bool Exhausted = false;
  std::uint32_t Lowest = NoResourceData;
};

std::uint32_t EXEImageFileObject::LowestResourceDataOffset(std::uint32_t sectionHeader) {
  std::uint8_t header[SectionHeaderSize];
  if (!ReadImageAt(sectionHeader, header, SectionHeaderSize)) return NoResourceData;
  const SectionPlace section = ReadSectionPlace(header);
  std::uint8_t root[DirectoryTableSize];
  if (!ReadImageAt(section.RawDataPointer, root, DirectoryTableSize)) return NoResourceData;
  const std::uint32_t count = Get16(root + DirectoryNamedCount) + Get16(root + DirectoryIdCount);
  if (static_cast<std::uint64_t>(section.RawDataPointer) + DirectoryTableSize + count * DirectoryEntrySize > ImageLength)
    return NoResourceData;
  DirectoryWalk walk(*this, section);
  if (!walk.Run()) return NoResourceData;
  return walk.GetLowest();
}

const char* EXEImageFileObject::OpenPEImageFile(OSLFileObject* image) {
  Close();
  if (!image) return exeMessageNotPEImage;
  Attributes = modeRead;
  ImageFile = image;
  ImageLength = image->GetLength();

  std::uint8_t dos[DosHeaderSize];
  if (!ReadImageAt(0, dos, DosHeaderSize)) return exeMessageNotPEImage;
  const std::uint32_t peOffset = Get32(dos + DosPEOffsetField);
  if (static_cast<std::uint64_t>(peOffset) + MinimumPEHeadersSize > ImageLength) return exeMessageNotPEImage;

  std::uint8_t signature[PESignatureSize];
  if (!ReadImageAt(peOffset, signature, PESignatureSize) || std::memcmp(signature, PESignature, PESignatureSize) != 0)
    return exeMessageNotPEImage;
  std::uint8_t fileHeader[FileHeaderSize];
  if (!ReadImageAt(static_cast<std::uint64_t>(peOffset) + PESignatureSize, fileHeader, FileHeaderSize))
    return exeMessageNotPEImage;
  const std::uint32_t sectionCount = Get16(fileHeader + FileHeaderSectionCount);
  const std::uint64_t sectionTable = static_cast<std::uint64_t>(peOffset) + PESignatureSize + FileHeaderSize +
                                     Get16(fileHeader + FileHeaderOptionalHeaderSize);
  if (sectionCount == 0) return exeMessageNotPEImage;

  bool found = false;
  std::uint64_t resourceHeader = 0;
  for (std::uint32_t i = 0; i < sectionCount && !found; ++i) {
    const std::uint64_t place = sectionTable + static_cast<std::uint64_t>(i) * SectionHeaderSize;
    std::uint8_t header[SectionHeaderSize];
    if (!ReadImageAt(place, header, SectionHeaderSize)) return exeMessageNotPEImage;
    if (std::memcmp(header, ResourceSectionName, sizeof ResourceSectionName) == 0) {
      found = true;
      resourceHeader = place;
    }
  }
  if (!found) return exeMessageNotPEImage;

  const std::uint32_t lowest = LowestResourceDataOffset(static_cast<std::uint32_t>(resourceHeader));
  if (lowest == NoResourceData || lowest > ImageLength) return exeMessageNotPEImage;

  std::unique_ptr<std::uint8_t[], HeapDeleter> headerImage(
      static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, lowest ? lowest : 1, 0)));
  if (!headerImage || !ReadImageAt(0, headerImage.get(), lowest)) return exeMessageNotPEImage;

  HeaderImage = std::move(headerImage);
  HeaderImageSize = lowest;
  FileHeader = peOffset + PESignatureSize;
  OptionalHeader = FileHeader + FileHeaderSize;
  SectionTable = static_cast<std::uint32_t>(sectionTable);
  ResourceSectionHeader = static_cast<std::uint32_t>(resourceHeader);
  HasResourceSection = true;
  return nullptr;
}

// --- Finding one resource in the header image ------------------------------

namespace {

// Bounds-checked reading of the header image. Every directory table, entry
// list, name string and data entry is checked before its bytes are read.
class HeaderView {
public:
  HeaderView(const std::uint8_t* bytes, std::uint32_t size) : Bytes(bytes), Size(size) {}

  bool Holds(std::uint64_t offset, std::uint64_t count) const { return offset <= Size && count <= Size - offset; }
  const std::uint8_t* At(std::uint64_t offset) const { return Bytes + offset; }

private:
  const std::uint8_t* Bytes;
  std::uint32_t Size;
};

enum class Match { Found, Missing, Outside };

// Looks up `key` in the directory table at `table` (an offset from the
// resource section's start); on success `*target` is the entry's offset word.
Match FindEntry(const HeaderView& view, std::uint64_t root, std::uint32_t table, const EXEResourceKey& key,
                const EWideString& keyText, std::uint32_t* target) {
  const std::uint64_t place = root + table;
  if (!view.Holds(place, DirectoryTableSize)) return Match::Outside;
  const std::uint8_t* header = view.At(place);
  const std::uint32_t count = Get16(header + DirectoryNamedCount) + Get16(header + DirectoryIdCount);
  if (!view.Holds(place + DirectoryTableSize, static_cast<std::uint64_t>(count) * DirectoryEntrySize))
    return Match::Outside;
  const std::uint8_t* entries = view.At(place + DirectoryTableSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t nameOrId = Get32(entries + i * DirectoryEntrySize);
    bool matches;
    if (!key.IsText()) {
      matches = nameOrId == key.GetId();
    } else if (!(nameOrId & NameStringFlag)) {
      matches = false;
    } else {
      const std::uint64_t string = root + (nameOrId & OffsetMask);
      if (!view.Holds(string, 2)) return Match::Outside;
      const std::uint32_t units = Get16(view.At(string));
      if (!view.Holds(string + 2, static_cast<std::uint64_t>(units) * 2)) return Match::Outside;
      matches = units == keyText.GetLength();
      const std::uint8_t* text = view.At(string + 2);
      for (std::uint32_t u = 0; matches && u < units; ++u)
        matches = Get16(text + 2 * u) == static_cast<std::uint16_t>(keyText.GetBuffer()[u]);
    }
    if (matches) {
      *target = Get32(entries + i * DirectoryEntrySize + 4);
      return Match::Found;
    }
  }
  return Match::Missing;
}

// Language 0 takes the first entry, any other the first with that id.
Match FindLanguage(const HeaderView& view, std::uint64_t root, std::uint32_t table, std::uint16_t language,
                   std::uint32_t* target) {
  const std::uint64_t place = root + table;
  if (!view.Holds(place, DirectoryTableSize)) return Match::Outside;
  const std::uint8_t* header = view.At(place);
  const std::uint32_t count = Get16(header + DirectoryNamedCount) + Get16(header + DirectoryIdCount);
  if (!view.Holds(place + DirectoryTableSize, static_cast<std::uint64_t>(count) * DirectoryEntrySize))
    return Match::Outside;
  const std::uint8_t* entries = view.At(place + DirectoryTableSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (language == 0 || Get32(entries + i * DirectoryEntrySize) == language) {
      *target = Get32(entries + i * DirectoryEntrySize + 4);
      return Match::Found;
    }
  }
  return Match::Missing;
}

EWideString KeyText(const EXEResourceKey& key) {
  return key.IsText() ? EWideString(key.GetText()) : EWideString();
}

}  // namespace

const char* EXEImageFileObject::FindResourceData(EXEResourceKey type, EXEResourceKey name, std::uint16_t language,
                                                 std::uint32_t* dataOffset, std::uint32_t* dataSize) const {
  if (!HasResourceSection || !HeaderImage) return exeMessageNoResourceSection;
  const HeaderView view(HeaderImage.get(), HeaderImageSize);
  if (!view.Holds(ResourceSectionHeader, SectionHeaderSize)) return exeMessageOutsideHeaderImage;
  const SectionPlace section = ReadSectionPlace(view.At(ResourceSectionHeader));
  const std::uint64_t root = section.RawDataPointer;

  std::uint32_t typeTarget = 0, nameTarget = 0, languageTarget = 0;
  switch (FindEntry(view, root, 0, type, KeyText(type), &typeTarget)) {
    case Match::Outside: return exeMessageOutsideHeaderImage;
    case Match::Missing: return exeMessageTypeNotFound;
    case Match::Found: break;
  }
  switch (FindEntry(view, root, typeTarget & OffsetMask, name, KeyText(name), &nameTarget)) {
    case Match::Outside: return exeMessageOutsideHeaderImage;
    case Match::Missing: return exeMessageNameNotFound;
    case Match::Found: break;
  }
  switch (FindLanguage(view, root, nameTarget & OffsetMask, language, &languageTarget)) {
    case Match::Outside: return exeMessageOutsideHeaderImage;
    case Match::Missing: return exeMessageLanguageNotFound;
    case Match::Found: break;
  }
  // A data entry's offset word has no subdirectory flag; a set high bit
  // lands outside the header image and is reported as such.
  const std::uint64_t entryPlace = root + languageTarget;
  if (!view.Holds(entryPlace, DataEntrySize)) return exeMessageOutsideHeaderImage;
  const std::uint8_t* entry = view.At(entryPlace);
  const std::uint32_t address = Get32(entry + DataEntryAddress);
  const std::uint32_t size = Get32(entry + DataEntrySize_);
  // The data must lie inside the section's raw data. Checked without
  // 32-bit wrap-around, so that an address below the section or a huge size
  // cannot pass for a small one.
  if (address < section.VirtualAddress) return exeMessageBadDataEntry;
  const std::uint64_t relative = address - section.VirtualAddress;
  if (relative + size > section.RawDataSize) return exeMessageBadDataEntry;
  // Nor may they reach past the image file: such a window could not be
  // read, and seeking there would lengthen a writable base file.
  const std::uint64_t offset = root + relative;
  if (offset + size > ImageLength) return exeMessageBadDataEntry;
  *dataOffset = static_cast<std::uint32_t>(offset);
  *dataSize = size;
  return nullptr;
}

const char* EXEImageFileObject::OpenResource(EXEResourceKey type, EXEResourceKey name, std::uint16_t language) {
  if (!ImageFile) return exeMessageImageNotOpen;
  std::uint32_t offset = 0, size = 0;
  if (const char* message = FindResourceData(type, name, language, &offset, &size)) return message;
  DataOffset = offset;
  DataSize = size;
  Cursor = ImageFile->SeekLarge(DataOffset, seekBegin);
  return nullptr;
}

// --- The window --------------------------------------------------------------
//
// The window keeps the image file's position itself instead of asking the
// file before every read: one system call per read, as on a plain file.
// Nobody else may move the image file between the window's operations
// (a Seek of the window puts it back in step).

std::uint32_t EXEImageFileObject::Read(void* buffer, std::uint32_t count) {
  if (!HasWindow()) return 0;
  const std::uint64_t end = static_cast<std::uint64_t>(DataOffset) + DataSize;
  if (Cursor < DataOffset || Cursor > end) return 0;
  if (count > end - Cursor) count = static_cast<std::uint32_t>(end - Cursor);
  if (count == 0) return 0;
  const std::uint32_t got = ImageFile->Read(buffer, count);
  Cursor += got;
  return got;
}

std::uint32_t EXEImageFileObject::Seek(std::int32_t offset, int origin) {
  if (!HasWindow()) return 0;
  std::int64_t target = offset;
  if (origin == seekCurrent)
    target += GetPosition();
  else if (origin == seekEnd)
    target += DataSize;
  if (target < 0) target = 0;
  if (target > DataSize) target = DataSize;
  Cursor = ImageFile->SeekLarge(static_cast<std::int64_t>(DataOffset) + target, seekBegin);
  return static_cast<std::uint32_t>(Cursor - DataOffset);
}

std::uint32_t EXEImageFileObject::GetPosition() {
  if (!HasWindow()) return 0;
  return static_cast<std::uint32_t>(Cursor - DataOffset);
}
