#include "files/pe_resource_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// PE/COFF layout.
constexpr std::uint32_t DosHeaderSize = 64;
constexpr std::uint32_t PEOffsetField = 0x3C;
constexpr std::uint32_t SignatureSize = 4;
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t SectionCountField = 2;         // in the file header
constexpr std::uint32_t SymbolTableField = 8;          // in the file header
constexpr std::uint32_t OptionalHeaderSizeField = 16;  // in the file header
constexpr std::uint16_t PE32Magic = 0x10B;
constexpr std::uint16_t PE32PlusMagic = 0x20B;
constexpr std::uint32_t InitializedDataField = 8;  // in the optional header, both forms
constexpr std::uint32_t SectionAlignmentField = 32;
constexpr std::uint32_t FileAlignmentField = 36;
constexpr std::uint32_t SizeOfImageField = 56;
constexpr std::uint32_t SizeOfHeadersField = 60;
constexpr std::uint32_t ChecksumField = 64;
constexpr std::uint32_t PE32DirectoryCountField = 92;
constexpr std::uint32_t PE32PlusDirectoryCountField = 108;
constexpr std::uint32_t DataDirectorySize = 8;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
constexpr std::uint32_t SecurityDirectoryIndex = 4;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint32_t SectionVirtualSizeField = 8;
constexpr std::uint32_t SectionVirtualAddressField = 12;
constexpr std::uint32_t SectionRawSizeField = 16;
constexpr std::uint32_t SectionRawOffsetField = 20;
constexpr std::uint32_t SectionCharacteristicsField = 36;
constexpr std::uint32_t ResourceSectionCharacteristics = 0x40000040;  // initialized data, readable
constexpr char ResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr char ReplacedSectionName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
constexpr std::uint32_t MaxFileAlignment = 0x10000;
constexpr std::uint32_t MinFileAlignment = 0x200;

// Resource directory layout.
constexpr std::uint32_t TableSize = 16;
constexpr std::uint32_t TableHeaderSize = 12;
constexpr std::uint32_t NamedCountField = 12;
constexpr std::uint32_t IdCountField = 14;
constexpr std::uint32_t EntrySize = 8;
constexpr std::uint32_t DataEntrySize = 16;
constexpr std::uint32_t HighBit = 0x80000000;
constexpr std::uint32_t DataAlignment = 8;

// The reader that finds the archive keeps 32-bit offsets: so do we.
constexpr std::uint64_t MaxImageSize = 0x7FFFFFFF;

const char MessageNotPE[] = "not a PE image (no valid MZ and PE headers)";
const char MessageBadSections[] = "the PE section table is damaged";
const char MessageBadAlignment[] = "the PE image has unusable file or section alignment";
const char MessageNoResourceDirectory[] = "the PE image has too few data directories for resources";
const char MessageResourceOutsideRsrc[] = "the PE image keeps its resources outside a \".rsrc\" section";
const char MessageTwoRsrc[] = "the PE image has more than one \".rsrc\" section";
const char MessageBadTree[] = "the PE image's resource directory is damaged";
const char MessageDuplicateEntry[] = "the PE image's resource directory names one resource twice";
const char MessageSigned[] =
    "the stub is signed: its certificate would not match the new image; build from the unsigned stub and sign "
    "the result";
const char MessageNoRoomForSection[] = "the PE headers have no room for another section header";
const char MessageTooLarge[] = "the new image would exceed 2 GiB";
const char MessageSymbolsInResources[] = "the PE image's symbol table lies inside its resource section";

std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t AlignUp(std::uint64_t v, std::uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }
bool IsPowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A bounded reader over the resource section's raw bytes.
class TreeReader {
public:
  TreeReader(const std::vector<std::uint8_t>& image, std::uint32_t start, std::uint32_t size)
      : Image(image), Start(start), Size(size) {}

  bool Has(std::uint32_t offset, std::uint32_t count) const {
    return offset <= Size && count <= Size - offset;
  }
  std::uint16_t U16(std::uint32_t offset) const { return Get16(Image, Start + offset); }
  std::uint32_t U32(std::uint32_t offset) const { return Get32(Image, Start + offset); }
  const std::uint8_t* At(std::uint32_t offset) const { return Image.data() + Start + offset; }

  // A directory table's entries: (name-or-id word, offset word).
  bool Entries(std::uint32_t table, std::vector<std::pair<std::uint32_t, std::uint32_t>>* out) const {
    if (!Has(table, TableSize)) return false;
    const std::uint32_t count = std::uint32_t(U16(table + NamedCountField)) + U16(table + IdCountField);
    if (!Has(table + TableSize, count * EntrySize)) return false;
    out->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t e = table + TableSize + i * EntrySize;
      out->emplace_back(U32(e), U32(e + 4));
    }
    return true;
  }

  bool Key(std::uint32_t word, EPEResourceKey* key) const {
    if (!(word & HighBit)) {
      if (word > 0xFFFF) return false;
      *key = EPEResourceKey::FromId(static_cast<std::uint16_t>(word));
      return true;
    }
    const std::uint32_t at = word & ~HighBit;
    if (!Has(at, 2)) return false;
    const std::uint32_t units = U16(at);
    if (!Has(at + 2, units * 2)) return false;
    std::u16string name(units, u'\0');
    for (std::uint32_t i = 0; i < units; ++i) name[i] = static_cast<char16_t>(U16(at + 2 + 2 * i));
    *key = EPEResourceKey::FromName(std::move(name));
    return true;
  }

private:
  const std::vector<std::uint8_t>& Image;
  std::uint32_t Start;
  std::uint32_t Size;
};

template <typename T>
bool SortAndCheck(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return PEResourceKeyBefore(a.Key, b.Key); });
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i - 1].Key == items[i].Key) return false;
  return true;
}

}  // namespace

EPEResourceKey EPEResourceKey::FromId(std::uint16_t id) {
  EPEResourceKey key;
  key.Id = id;
  return key;
}

EPEResourceKey EPEResourceKey::FromName(std::u16string name) {
  EPEResourceKey key;
  key.IsName = true;
  key.Name = std::move(name);
  return key;
}

bool EPEResourceKey::operator==(const EPEResourceKey& other) const {
  return IsName == other.IsName && (IsName ? Name == other.Name : Id == other.Id);
}

bool PEResourceKeyBefore(const EPEResourceKey& a, const EPEResourceKey& b) {
  if (a.IsName != b.IsName) return a.IsName;
  if (!a.IsName) return a.Id < b.Id;
  const std::size_t n = std::min(a.Name.size(), b.Name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a.Name[i]), y = FoldAscii(b.Name[i]);
    if (x != y) return x < y;
  }
  if (a.Name.size() != b.Name.size()) return a.Name.size() < b.Name.size();
  return a.Name < b.Name;  // names equal but for case: a fixed order all the same
}

std::uint32_t PEImageChecksum(const std::uint8_t* image, std::size_t size, std::size_t checksumOffset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    std::uint32_t word = image[i];
    if (i + 1 < size) word |= std::uint32_t(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

const char* EPEResourceWriter::Parse(const std::uint8_t* image, std::size_t size) {
  Image.assign(image, image + size);
  Sections.clear();
  Types.clear();
  ResourceSection = -1;
  std::memset(RootHeader, 0, sizeof RootHeader);
  if (const char* message = ParseHeaders()) return message;
  if (ResourceSection < 0) return nullptr;
  return ParseTree(Sections[ResourceSection]);
}

const char* EPEResourceWriter::ParseHeaders() {
  if (Image.size() < DosHeaderSize || Image.size() > MaxImageSize || Image[0] != 'M' || Image[1] != 'Z')
    return MessageNotPE;
  const std::uint32_t peOffset = Get32(Image, PEOffsetField);
  const std::uint64_t fileHeader = std::uint64_t(peOffset) + SignatureSize;
  if (fileHeader + FileHeaderSize > Image.size() || std::memcmp(&Image[peOffset], "PE\0\0", SignatureSize) != 0)
    return MessageNotPE;
  FileHeader = static_cast<std::uint32_t>(fileHeader);
  OptionalHeader = FileHeader + FileHeaderSize;
  const std::uint32_t optionalSize = Get16(Image, FileHeader + OptionalHeaderSizeField);
  if (OptionalHeader + 2ull > Image.size()) return MessageNotPE;
  const std::uint16_t magic = Get16(Image, OptionalHeader);
  if (magic != PE32Magic && magic != PE32PlusMagic) return MessageNotPE;
  PE32Plus = magic == PE32PlusMagic;
  const std::uint32_t countField = PE32Plus ? PE32PlusDirectoryCountField : PE32DirectoryCountField;
  if (optionalSize < countField + 4 || OptionalHeader + std::uint64_t(optionalSize) > Image.size()) return MessageNotPE;
  DataDirectories = OptionalHeader + countField + 4;
  DataDirectoryCount = std::min<std::uint32_t>(Get32(Image, OptionalHeader + countField),
                                               (optionalSize - countField - 4) / DataDirectorySize);
  if (DataDirectoryCount <= ResourceDirectoryIndex) return MessageNoResourceDirectory;
  if (DataDirectoryCount > SecurityDirectoryIndex &&
      Get32(Image, DataDirectories + SecurityDirectoryIndex * DataDirectorySize + 4) != 0)
    return MessageSigned;

  SectionAlignment = Get32(Image, OptionalHeader + SectionAlignmentField);
  FileAlignment = Get32(Image, OptionalHeader + FileAlignmentField);
  SizeOfHeaders = Get32(Image, OptionalHeader + SizeOfHeadersField);
  if (!IsPowerOfTwo(FileAlignment) || FileAlignment < MinFileAlignment || FileAlignment > MaxFileAlignment ||
      !IsPowerOfTwo(SectionAlignment) || SectionAlignment < FileAlignment)
    return MessageBadAlignment;

  SectionTable = OptionalHeader + optionalSize;
  const std::uint32_t count = Get16(Image, FileHeader + SectionCountField);
  if (count == 0 || SectionTable + std::uint64_t(count) * SectionHeaderSize > Image.size()) return MessageBadSections;
  const std::uint32_t tableEnd = SectionTable + count * SectionHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    Section s;
    s.HeaderOffset = SectionTable + i * SectionHeaderSize;
    s.VirtualSize = Get32(Image, s.HeaderOffset + SectionVirtualSizeField);
    s.VirtualAddress = Get32(Image, s.HeaderOffset + SectionVirtualAddressField);
    s.RawSize = Get32(Image, s.HeaderOffset + SectionRawSizeField);
    s.RawOffset = Get32(Image, s.HeaderOffset + SectionRawOffsetField);
    if (s.RawSize && (std::uint64_t(s.RawOffset) + s.RawSize > Image.size() || s.RawOffset < tableEnd))
      return MessageBadSections;
    if (std::uint64_t(s.VirtualAddress) + std::max(s.VirtualSize, s.RawSize) > MaxImageSize) return MessageBadSections;
    s.IsResource = std::memcmp(&Image[s.HeaderOffset], ResourceSectionName, sizeof ResourceSectionName) == 0;
    if (s.IsResource) {
      if (ResourceSection >= 0) return MessageTwoRsrc;
      ResourceSection = static_cast<int>(i);
    }
    Sections.push_back(s);
  }
  // The patcher finds its resources by the section name: the data
  // directory must agree with it.
  const std::uint32_t resourceRva = Get32(Image, DataDirectories + ResourceDirectoryIndex * DataDirectorySize);
  if (ResourceSection < 0 ? resourceRva != 0
                          : resourceRva != 0 && resourceRva != Sections[ResourceSection].VirtualAddress)
    return MessageResourceOutsideRsrc;
  return nullptr;
}

const char* EPEResourceWriter::ParseTree(const Section& resource) {
  const TreeReader tree(Image, resource.RawOffset, resource.RawSize);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> typeEntries, nameEntries, languageEntries;
  if (!tree.Entries(0, &typeEntries)) {
    // A resource section without even a root table holds nothing to keep.
    if (resource.RawSize == 0) return nullptr;
    return MessageBadTree;
  }
  std::memcpy(RootHeader, tree.At(0), TableHeaderSize);
  for (const auto& [typeWord, typeOffset] : typeEntries) {
    Type type;
    if (!tree.Key(typeWord, &type.Key) || !(typeOffset & HighBit)) return MessageBadTree;
    const std::uint32_t typeTable = typeOffset & ~HighBit;
    if (!tree.Entries(typeTable, &nameEntries)) return MessageBadTree;
    std::memcpy(type.TableHeader, tree.At(typeTable), TableHeaderSize);
    for (const auto& [nameWord, nameOffset] : nameEntries) {
      Name name;
      if (!tree.Key(nameWord, &name.Key) || !(nameOffset & HighBit)) return MessageBadTree;
      const std::uint32_t nameTable = nameOffset & ~HighBit;
      if (!tree.Entries(nameTable, &languageEntries)) return MessageBadTree;
      std::memcpy(name.TableHeader, tree.At(nameTable), TableHeaderSize);
      for (const auto& [languageWord, dataOffset] : languageEntries) {
        if ((languageWord & HighBit) || languageWord > 0xFFFF || (dataOffset & HighBit)) return MessageBadTree;
        if (!tree.Has(dataOffset, DataEntrySize)) return MessageBadTree;
        const std::uint32_t rva = tree.U32(dataOffset), size = tree.U32(dataOffset + 4);
        // The data must lie in the section's file bytes, as the reader needs.
        if (rva < resource.VirtualAddress || !tree.Has(rva - resource.VirtualAddress, size)) return MessageBadTree;
        Language language;
        language.Id = static_cast<std::uint16_t>(languageWord);
        language.CodePage = tree.U32(dataOffset + 8);
        const std::uint8_t* data = tree.At(rva - resource.VirtualAddress);
        language.Data.assign(data, data + size);
        name.Languages.push_back(std::move(language));
      }
      std::stable_sort(name.Languages.begin(), name.Languages.end(),
                       [](const Language& a, const Language& b) { return a.Id < b.Id; });
      for (std::size_t i = 1; i < name.Languages.size(); ++i)
        if (name.Languages[i - 1].Id == name.Languages[i].Id) return MessageDuplicateEntry;
      type.Names.push_back(std::move(name));
    }
    if (!SortAndCheck(type.Names)) return MessageDuplicateEntry;
    Types.push_back(std::move(type));
  }
  if (!SortAndCheck(Types)) return MessageDuplicateEntry;
  return nullptr;
}

void EPEResourceWriter::SetResource(const EPEResourceKey& typeKey, const EPEResourceKey& nameKey,
                                    std::uint16_t newLanguage, std::vector<std::uint8_t> data) {
  auto type = std::find_if(Types.begin(), Types.end(), [&](const Type& t) { return t.Key == typeKey; });
  if (type == Types.end()) {
    Type added;
    added.Key = typeKey;
    type = Types.insert(std::upper_bound(Types.begin(), Types.end(), added,
                                         [](const Type& a, const Type& b) { return PEResourceKeyBefore(a.Key, b.Key); }),
                        std::move(added));
  }
  auto name = std::find_if(type->Names.begin(), type->Names.end(), [&](const Name& n) { return n.Key == nameKey; });
  if (name == type->Names.end()) {
    Name added;
    added.Key = nameKey;
    name = type->Names.insert(
        std::upper_bound(type->Names.begin(), type->Names.end(), added,
                         [](const Name& a, const Name& b) { return PEResourceKeyBefore(a.Key, b.Key); }),
        std::move(added));
  }
  // One language only: with several, a reader taking the first would see
  // whichever happened to sort first, perhaps a stale one.
  Language language;
  language.Id = name->Languages.empty() ? newLanguage : name->Languages.front().Id;
  language.CodePage = name->Languages.empty() ? 0 : name->Languages.front().CodePage;
  language.Data = std::move(data);
  name->Languages.clear();
  name->Languages.push_back(std::move(language));
}

// Tables first (root, then every type's table, then every name's table),
// then the name strings, then the data entries, then the data: everything
// the reader holds in memory comes before the first data byte.
std::vector<std::uint8_t> EPEResourceWriter::BuildTree(std::uint32_t virtualAddress) const {
  auto tableSize = [](std::size_t entries) { return TableSize + EntrySize * static_cast<std::uint32_t>(entries); };
  std::uint32_t at = tableSize(Types.size());
  std::vector<std::uint32_t> typeTables, nameTables;
  for (const Type& t : Types) {
    typeTables.push_back(at);
    at += tableSize(t.Names.size());
  }
  for (const Type& t : Types)
    for (const Name& n : t.Names) {
      nameTables.push_back(at);
      at += tableSize(n.Languages.size());
    }
  std::vector<std::uint32_t> typeStrings, nameStrings;
  auto placeString = [&](const EPEResourceKey& key, std::vector<std::uint32_t>* places) {
    places->push_back(key.IsName ? at : 0);
    if (key.IsName) at += 2 + 2 * static_cast<std::uint32_t>(key.Name.size());
  };
  for (const Type& t : Types) placeString(t.Key, &typeStrings);
  for (const Type& t : Types)
    for (const Name& n : t.Names) placeString(n.Key, &nameStrings);
  at = static_cast<std::uint32_t>(AlignUp(at, DataAlignment));
  std::uint32_t dataEntries = at, languageCount = 0;
  for (const Type& t : Types)
    for (const Name& n : t.Names) languageCount += static_cast<std::uint32_t>(n.Languages.size());
  at += languageCount * DataEntrySize;
  std::vector<std::uint32_t> dataPlaces;
  std::uint32_t end = at;
  for (const Type& t : Types)
    for (const Name& n : t.Names)
      for (const Language& l : n.Languages) {
        end = static_cast<std::uint32_t>(AlignUp(end, DataAlignment));
        dataPlaces.push_back(end);
        end += static_cast<std::uint32_t>(l.Data.size());
      }

  std::vector<std::uint8_t> b(end, 0);
  auto writeTable = [&](std::uint32_t table, const std::uint8_t* header, std::uint32_t named, std::uint32_t ids) {
    std::memcpy(&b[table], header, TableHeaderSize);
    Put16(b, table + NamedCountField, named);
    Put16(b, table + IdCountField, ids);
  };
  auto keyWord = [&](const EPEResourceKey& key, std::uint32_t stringPlace) {
    if (!key.IsName) return std::uint32_t(key.Id);
    Put16(b, stringPlace, static_cast<std::uint32_t>(key.Name.size()));
    for (std::size_t i = 0; i < key.Name.size(); ++i) Put16(b, stringPlace + 2 + 2 * i, key.Name[i]);
    return HighBit | stringPlace;
  };
  auto namedCount = [](const auto& items) {
    return static_cast<std::uint32_t>(
        std::count_if(items.begin(), items.end(), [](const auto& item) { return item.Key.IsName; }));
  };

  writeTable(0, RootHeader, namedCount(Types), static_cast<std::uint32_t>(Types.size()) - namedCount(Types));
  std::size_t nameIndex = 0, languageIndex = 0;
  for (std::size_t ti = 0; ti < Types.size(); ++ti) {
    const Type& t = Types[ti];
    const std::uint32_t typeEntry = TableSize + EntrySize * static_cast<std::uint32_t>(ti);
    Put32(b, typeEntry, keyWord(t.Key, typeStrings[ti]));
    Put32(b, typeEntry + 4, HighBit | typeTables[ti]);
    writeTable(typeTables[ti], t.TableHeader, namedCount(t.Names),
               static_cast<std::uint32_t>(t.Names.size()) - namedCount(t.Names));
    for (std::size_t ni = 0; ni < t.Names.size(); ++ni, ++nameIndex) {
      const Name& n = t.Names[ni];
      const std::uint32_t nameEntry = typeTables[ti] + TableSize + EntrySize * static_cast<std::uint32_t>(ni);
      Put32(b, nameEntry, keyWord(n.Key, nameStrings[nameIndex]));
      Put32(b, nameEntry + 4, HighBit | nameTables[nameIndex]);
      writeTable(nameTables[nameIndex], n.TableHeader, 0, static_cast<std::uint32_t>(n.Languages.size()));
      for (std::size_t li = 0; li < n.Languages.size(); ++li, ++languageIndex) {
        const Language& l = n.Languages[li];
        const std::uint32_t languageEntry = nameTables[nameIndex] + TableSize + EntrySize * static_cast<std::uint32_t>(li);
        const std::uint32_t dataEntry = dataEntries + DataEntrySize * static_cast<std::uint32_t>(languageIndex);
        Put32(b, languageEntry, l.Id);
        Put32(b, languageEntry + 4, dataEntry);
        Put32(b, dataEntry, virtualAddress + dataPlaces[languageIndex]);
        Put32(b, dataEntry + 4, static_cast<std::uint32_t>(l.Data.size()));
        Put32(b, dataEntry + 8, l.CodePage);
        if (!l.Data.empty()) std::memcpy(&b[dataPlaces[languageIndex]], l.Data.data(), l.Data.size());
      }
    }
  }
  return b;
}

// The end of the last section's file bytes: what follows is overlay.
std::uint32_t EPEResourceWriter::RawEnd() const {
  std::uint32_t end = SizeOfHeaders < Image.size() ? SizeOfHeaders : static_cast<std::uint32_t>(Image.size());
  for (const Section& s : Sections)
    if (s.RawSize) end = std::max(end, s.RawOffset + s.RawSize);
  return end;
}

// The tree can be rebuilt in place when the resource section is the last
// section both in memory and in the file.
bool EPEResourceWriter::WillAppendSection() const {
  if (ResourceSection < 0) return true;
  const Section& r = Sections[ResourceSection];
  if (r.RawSize == 0 || r.RawOffset == 0) return true;
  for (const Section& s : Sections) {
    if (&s == &r) continue;
    if (s.VirtualAddress >= r.VirtualAddress) return true;
    if (s.RawSize && s.RawOffset >= r.RawOffset) return true;
  }
  return false;
}

const char* EPEResourceWriter::Write(std::vector<std::uint8_t>* out) const {
  const bool append = WillAppendSection();
  const std::uint32_t overlayStart = RawEnd();

  std::uint32_t sectionHeader = 0, virtualAddress = 0, rawOffset = 0, oldRawSize = 0;
  if (append) {
    const std::uint32_t tableEnd = SectionTable + SectionHeaderSize * static_cast<std::uint32_t>(Sections.size());
    std::uint32_t room = SizeOfHeaders;
    std::uint64_t imageEnd = SizeOfHeaders;
    for (const Section& s : Sections) {
      if (s.RawSize) room = std::min(room, s.RawOffset);
      // An empty section still owns its address: the new one goes past it.
      imageEnd = std::max<std::uint64_t>(imageEnd,
                                         std::uint64_t(s.VirtualAddress) + std::max({s.VirtualSize, s.RawSize, 1u}));
    }
    if (tableEnd + SectionHeaderSize > room || Sections.size() >= 0xFFFF) return MessageNoRoomForSection;
    sectionHeader = tableEnd;
    virtualAddress = static_cast<std::uint32_t>(AlignUp(imageEnd, SectionAlignment));
    rawOffset = static_cast<std::uint32_t>(AlignUp(overlayStart, FileAlignment));
  } else {
    const Section& r = Sections[ResourceSection];
    sectionHeader = r.HeaderOffset;
    virtualAddress = r.VirtualAddress;
    rawOffset = r.RawOffset;
    oldRawSize = r.RawSize;
  }

  const std::vector<std::uint8_t> tree = BuildTree(virtualAddress);
  const std::uint64_t rawSize = AlignUp(tree.size(), FileAlignment);
  const std::uint64_t overlaySize = Image.size() - overlayStart;
  const std::uint64_t newOverlayStart = std::uint64_t(rawOffset) + rawSize;
  const std::uint64_t virtualEnd = AlignUp(std::uint64_t(virtualAddress) + std::max<std::uint64_t>(tree.size(), 1), SectionAlignment);
  if (newOverlayStart + overlaySize > MaxImageSize || virtualEnd > MaxImageSize) return MessageTooLarge;

  // The COFF symbol table, when there is one, lives in the overlay.
  std::uint32_t symbols = Get32(Image, FileHeader + SymbolTableField);
  if (symbols != 0) {
    if (symbols >= overlayStart)
      symbols = static_cast<std::uint32_t>(symbols - overlayStart + newOverlayStart);
    else if (!append && symbols >= rawOffset)
      return MessageSymbolsInResources;
  }

  const std::uint32_t kept = append ? overlayStart : rawOffset;
  std::vector<std::uint8_t> b(Image.begin(), Image.begin() + kept);
  b.resize(rawOffset, 0);
  b.insert(b.end(), tree.begin(), tree.end());
  b.resize(static_cast<std::size_t>(newOverlayStart), 0);
  b.insert(b.end(), Image.begin() + overlayStart, Image.end());

  Put32(b, FileHeader + SymbolTableField, symbols);
  if (append) {
    if (ResourceSection >= 0)
      std::memcpy(&b[Sections[ResourceSection].HeaderOffset], ReplacedSectionName, sizeof ReplacedSectionName);
    std::fill(b.begin() + sectionHeader, b.begin() + sectionHeader + SectionHeaderSize, 0);
    std::memcpy(&b[sectionHeader], ResourceSectionName, sizeof ResourceSectionName);
    Put32(b, sectionHeader + SectionCharacteristicsField, ResourceSectionCharacteristics);
    Put16(b, FileHeader + SectionCountField, static_cast<std::uint32_t>(Sections.size() + 1));
  }
  Put32(b, sectionHeader + SectionVirtualSizeField, static_cast<std::uint32_t>(tree.size()));
  Put32(b, sectionHeader + SectionVirtualAddressField, virtualAddress);
  Put32(b, sectionHeader + SectionRawSizeField, static_cast<std::uint32_t>(rawSize));
  Put32(b, sectionHeader + SectionRawOffsetField, rawOffset);

  const std::uint32_t initialized = Get32(Image, OptionalHeader + InitializedDataField);
  Put32(b, OptionalHeader + InitializedDataField, static_cast<std::uint32_t>(initialized - oldRawSize + rawSize));
  // The resource section is the last in memory either way.
  Put32(b, OptionalHeader + SizeOfImageField, static_cast<std::uint32_t>(virtualEnd));
  Put32(b, DataDirectories + ResourceDirectoryIndex * DataDirectorySize, virtualAddress);
  Put32(b, DataDirectories + ResourceDirectoryIndex * DataDirectorySize + 4, static_cast<std::uint32_t>(tree.size()));
  Put32(b, OptionalHeader + ChecksumField, 0);
  Put32(b, OptionalHeader + ChecksumField, PEImageChecksum(b.data(), b.size(), OptionalHeader + ChecksumField));
  out->swap(b);
  return nullptr;
}
