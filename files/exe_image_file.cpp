#include "files/exe_image_file.h"

#include <new>
#include <span>
#include <string_view>

#include "core/heap.h"
#include "core/little_endian.h"
#include "core/string.h"
#include "files/pe_layout.h"

OSL_IMPLEMENT_CLASS(EXEImageFileObject, OSLFileObject, "EXEImageFileObject")

const char exeMessageNotPEImage[] = "有効な PE イメージファイルではありません。";
const char exeMessageImageNotOpen[] = "OpenPEImageFile 関数でイメージファイルが開かれていません。";
const char exeMessageNoResourceSection[] = "リソースセクションがありません。";
const char exeMessageTypeNotFound[] = "リソースタイプが見つかりません。";
const char exeMessageNameNotFound[] = "リソース識別子が見つかりません。";
const char exeMessageLanguageNotFound[] = "言語識別子が見つかりません。";
const char exeMessageBadDataEntry[] = "データエントリが不正です。";
const char exeMessageOutsideHeaderImage[] = "リソースデータが見つかりませんでした。";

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

// The image file as the layout module reads it, bounded by the length taken
// at the open.
class EXEImageFileObject::ImageFileSource final : public pe::ImageSource {
public:
  explicit ImageFileSource(EXEImageFileObject& image) : Image(image) {}
  std::uint64_t GetLength() const override { return Image.ImageLength; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) override {
    return Image.ReadImageAt(offset, buffer, count);
  }

private:
  EXEImageFileObject& Image;
};

// --- Finding where the resource data begin --------------------------------

namespace {

constexpr std::uint32_t NoResourceData = 0x7FFFFFFF;

}  // namespace

// Walks type, name and language tables through the image file and keeps the
// lowest file offset of any resource data. A table that cannot be read in
// full is skipped. The entries visited are charged against a budget of what
// the image could hold without sharing, so that tables pointing at each
// other (or overlapping) cannot make the walk run away.
class EXEImageFileObject::DirectoryWalk {
public:
  DirectoryWalk(EXEImageFileObject& image, const pe::SectionHeader& section)
      : Image(image), Section(section), Budget(image.ImageLength / pe::ResourceEntrySize + 1) {}

  // The lowest data offset, or NoResourceData (none found, or the walk ran
  // out of budget).
  std::uint32_t Run() {
    WalkTable(Section.RawDataPointer, 0);
    return Exhausted ? NoResourceData : Lowest;
  }

private:
  static constexpr int LanguageLevel = 2;

  void WalkTable(std::uint64_t offset, int level) {
    std::uint8_t table[pe::ResourceTableSize];
    if (Exhausted || !Image.ReadImageAt(offset, table, pe::ResourceTableSize)) return;
    const pe::ResourceTable counts = pe::ResourceTable::Parse(table);
    const std::uint32_t count = counts.EntryCount();
    if (offset + counts.Extent() > Image.ImageLength) return;  // cannot be read in full: skipped
    if (count > Budget) {
      Exhausted = true;
      return;
    }
    Budget -= count;
    const std::uint32_t bytes = count * pe::ResourceEntrySize;
    std::unique_ptr<std::uint8_t[]> entries(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]);
    if (!entries || !Image.ReadImageAt(offset + pe::ResourceTableSize, entries.get(), bytes)) return;
    for (std::uint32_t i = 0; i < count && !Exhausted; ++i) {
      const pe::ResourceEntry entry = pe::ResourceEntry::Parse(entries.get() + i * pe::ResourceEntrySize);
      const std::uint64_t place = std::uint64_t{Section.RawDataPointer} + entry.TargetOffset();
      if (level < LanguageLevel)
        WalkTable(place, level + 1);
      else
        VisitDataEntry(place);
    }
  }

  void VisitDataEntry(std::uint64_t offset) {
    std::uint8_t bytes[pe::ResourceDataEntrySize];
    if (!Image.ReadImageAt(offset, bytes, pe::ResourceDataEntrySize)) return;
    const pe::ResourceDataEntry entry = pe::ResourceDataEntry::Parse(bytes);
    // 32-bit arithmetic: an address below the section wraps high and is
    // never the lowest.
    const std::uint32_t fileOffset = entry.Address - Section.VirtualAddress + Section.RawDataPointer;
    if (fileOffset < Lowest) Lowest = fileOffset;
  }

  EXEImageFileObject& Image;
  const pe::SectionHeader Section;
  std::uint32_t Budget;
  bool Exhausted = false;
  std::uint32_t Lowest = NoResourceData;
};

Status EXEImageFileObject::ReadHeaderImage() {
  const Status notPE(StatusCode::Damaged, exeMessageNotPEImage);
  ImageFileSource source(*this);
  const Expected<pe::Headers> headers = pe::ReadHeaders(source, pe::ReaderMinimumHeadersSize);
  if (!headers.IsOk() || headers->File.SectionCount == 0) return notPE;

  // The first section named exactly ".rsrc"; every header up to it must
  // be readable.
  std::uint32_t resourceIndex = 0;
  pe::SectionHeader resource;
  for (;; ++resourceIndex) {
    if (resourceIndex == headers->File.SectionCount) return notPE;
    const Expected<pe::SectionHeader> section = pe::ReadSectionHeader(source, *headers, resourceIndex);
    if (!section.IsOk()) return notPE;
    if (section->IsResourceSection()) {
      resource = *section;
      break;
    }
  }

  const std::uint32_t lowest = DirectoryWalk(*this, resource).Run();
  if (lowest == NoResourceData || lowest > ImageLength) return notPE;

  std::unique_ptr<std::uint8_t[], HeapDeleter> headerImage(
      static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, lowest ? lowest : 1, 0)));
  if (!headerImage) return Status(StatusCode::OutOfMemory, exeMessageNotPEImage);
  if (!ReadImageAt(0, headerImage.get(), lowest)) return notPE;

  HeaderImage = std::move(headerImage);
  HeaderImageSize = lowest;
  FileHeader = headers->FileHeaderOffset;
  OptionalHeader = headers->OptionalHeaderOffset;
  SectionTable = static_cast<std::uint32_t>(headers->SectionTableOffset);
  ResourceSectionHeader = static_cast<std::uint32_t>(headers->SectionHeaderOffset(resourceIndex));
  HasResourceSection = true;
  return Status::Ok();
}

const char* EXEImageFileObject::OpenPEImageFile(OSLFileObject* image) {
  Close();
  if (!image) return exeMessageNotPEImage;
  Attributes = modeRead;
  ImageFile = image;
  ImageLength = image->GetLength();
  return ReadHeaderImage().GetDetail();
}

// --- Finding one resource in the header image ------------------------------

namespace {

// The directory tables, name strings and data entries are read from the
// header image only, every one bounds-checked (pe::ReadResource*): what
// lies outside is reported as such.
Status OutsideHeaderImage() { return Status(StatusCode::Damaged, exeMessageOutsideHeaderImage); }

// Looks up `key` in the directory table at `table` (an offset from the
// resource section's start `root`) and gives the entry's target word; no
// match is NotFound with `missing` as its detail.
Expected<std::uint32_t> FindEntry(std::span<const std::uint8_t> headerImage, std::uint64_t root, std::uint32_t table,
                                  const EXEResourceKey& key, const EWideString& keyText, const char* missing) {
  const Expected<pe::ResourceTableView> entries = pe::ReadResourceTable(headerImage, root + table);
  if (!entries.IsOk()) return OutsideHeaderImage();
  const std::u16string_view text(keyText.GetText(), keyText.GetLength());
  for (std::uint32_t i = 0; i < entries->EntryCount(); ++i) {
    const pe::ResourceEntry entry = entries->Entry(i);
    bool matches = false;
    if (!key.IsText()) {
      matches = entry.NameOrId == key.GetId();
    } else if (entry.HasName()) {
      const Expected<pe::ResourceNameView> name = pe::ReadResourceName(headerImage, root + entry.NameOffset());
      if (!name.IsOk()) return OutsideHeaderImage();
      matches = name->Equals(text);
    }
    if (matches) return entry.Target;
  }
  return Status(StatusCode::NotFound, missing);
}

// Language 0 takes the first entry, any other the first with that id.
Expected<std::uint32_t> FindLanguage(std::span<const std::uint8_t> headerImage, std::uint64_t root,
                                     std::uint32_t table, std::uint16_t language) {
  const Expected<pe::ResourceTableView> entries = pe::ReadResourceTable(headerImage, root + table);
  if (!entries.IsOk()) return OutsideHeaderImage();
  for (std::uint32_t i = 0; i < entries->EntryCount(); ++i) {
    const pe::ResourceEntry entry = entries->Entry(i);
    if (language == 0 || entry.NameOrId == language) return entry.Target;
  }
  return Status(StatusCode::NotFound, exeMessageLanguageNotFound);
}

EWideString KeyText(const EXEResourceKey& key) {
  return key.IsText() ? EWideString(key.GetText()) : EWideString();
}

}  // namespace

Expected<EXEImageFileObject::DataPlace> EXEImageFileObject::LocateResourceData(const EXEResourceKey& type,
                                                                               const EXEResourceKey& name,
                                                                               std::uint16_t language) const {
  if (!HasResourceSection || !HeaderImage) return Status(StatusCode::NotFound, exeMessageNoResourceSection);
  const std::span<const std::uint8_t> headerImage(HeaderImage.get(), HeaderImageSize);
  if (!le::Holds(headerImage, ResourceSectionHeader, pe::SectionHeaderSize)) return OutsideHeaderImage();
  const pe::SectionHeader section = pe::SectionHeader::Parse(headerImage.data() + ResourceSectionHeader);
  const std::uint64_t root = section.RawDataPointer;

  const Expected<std::uint32_t> typeTarget = FindEntry(headerImage, root, 0, type, KeyText(type), exeMessageTypeNotFound);
  if (!typeTarget.IsOk()) return typeTarget.GetStatus();
  const Expected<std::uint32_t> nameTarget = FindEntry(headerImage, root, *typeTarget & pe::ResourceEntryOffsetMask,
                                                       name, KeyText(name), exeMessageNameNotFound);
  if (!nameTarget.IsOk()) return nameTarget.GetStatus();
  const Expected<std::uint32_t> languageTarget =
      FindLanguage(headerImage, root, *nameTarget & pe::ResourceEntryOffsetMask, language);
  if (!languageTarget.IsOk()) return languageTarget.GetStatus();

  // A data entry's target word has no subdirectory flag; a set high bit
  // lands outside the header image and is reported as such.
  const Expected<pe::ResourceDataEntry> entry = pe::ReadResourceDataEntry(headerImage, root + *languageTarget);
  if (!entry.IsOk()) return OutsideHeaderImage();
  const Status badEntry(StatusCode::Damaged, exeMessageBadDataEntry);
  // The data must lie inside the section's raw data. Checked without
  // 32-bit wrap-around, so that an address below the section or a huge size
  // cannot pass for a small one.
  if (entry->Address < section.VirtualAddress) return badEntry;
  const std::uint64_t relative = entry->Address - section.VirtualAddress;
  if (relative + entry->Size > section.RawDataSize) return badEntry;
  // Nor may they reach past the image file: such a window could not be
  // read, and seeking there would lengthen a writable base file.
  const std::uint64_t offset = root + relative;
  if (offset + entry->Size > ImageLength) return badEntry;
  return DataPlace{static_cast<std::uint32_t>(offset), entry->Size};
}

const char* EXEImageFileObject::FindResourceData(EXEResourceKey type, EXEResourceKey name, std::uint16_t language,
                                                 std::uint32_t* dataOffset, std::uint32_t* dataSize) const {
  const Expected<DataPlace> place = LocateResourceData(type, name, language);
  if (!place.IsOk()) return place.GetStatus().GetDetail();
  *dataOffset = place->Offset;
  *dataSize = place->Size;
  return nullptr;
}

const char* EXEImageFileObject::OpenResource(EXEResourceKey type, EXEResourceKey name, std::uint16_t language) {
  if (!ImageFile) return exeMessageImageNotOpen;
  const Expected<DataPlace> place = LocateResourceData(type, name, language);
  if (!place.IsOk()) return place.GetStatus().GetDetail();
  DataOffset = place->Offset;
  DataSize = place->Size;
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
