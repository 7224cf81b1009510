/*
 * Rewrites a PE image's resource directory. Parse copies the image, validates its headers and
 * sections, and loads the ".rsrc" tree into sorted Types, their Names and those names' Languages.
 * SetResource and RemoveResource edit that tree in memory, and FindResource looks into it. Write
 * lays the tree out again through BuildTree, either in place when the resource section is last in
 * both memory and file, or in a newly appended section. It then moves the overlay behind the tree
 * and patches the section header, data directories, symbol pointer, sizes and checksum. Write
 * relies on the state Parse leaves and returns null on success, or a message.
 */
#include "files/pe_resource_writer.h"

#include <algorithm>
#include <cstring>

#include "core/little_endian.h"

namespace {

// When a new section is appended, the old resource section's name becomes this, so only one
// section is still called ".rsrc"; all 8 bytes are used, with no terminator.
constexpr char ReplacedSectionName[pe::SectionNameSize] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
// ParseHeaders accepts file alignments only from MinFileAlignment to MaxFileAlignment, and only
// powers of two.
constexpr std::uint32_t MaxFileAlignment = 0x10000;
constexpr std::uint32_t MinFileAlignment = 0x200;
// Data entries and data start on 8-byte boundaries, as linkers place them.
constexpr std::uint32_t DataAlignment = 8;

// The reader that finds the archive keeps 32-bit offsets: so do we.
constexpr std::uint64_t MaxImageSize = 0x7FFFFFFF;

const char MessageBadSections[] = "the PE section table is damaged";
const char MessageBadAlignment[] = "the PE image has unusable file or section alignment";
const char MessageNoResourceDirectory[] = "the PE image has too few data directories for resources";
const char MessageResourceOutsideRsrc[] = "the PE image keeps its resources outside a \".rsrc\" section";
const char MessageTwoRsrc[] = "the PE image has more than one \".rsrc\" section";
const char MessageBadTree[] = "the PE image's resource directory is damaged";
const char MessageDuplicateEntry[] = "the PE image's resource directory names one resource twice";
const char MessageSigned[] =
    "the stub is signed: its certificate would not match the new image; build from the unsigned stub, or drop "
    "the signature, and sign the result";
const char MessageBadCertificates[] = "the PE image's certificate table does not lie past its sections";
const char MessageNoRoomForSection[] = "the PE headers have no room for another section header";
const char MessageTooLarge[] = "the new image would exceed 2 GiB";
const char MessageSymbolsInResources[] = "the PE image's symbol table lies inside its resource section";
const char MessageSymbolsPastTheEnd[] = "the PE image's symbol table lies past its end";

// Example: AlignUp(0x1234, 0x200) = 0x1433 / 0x200 * 0x200 = 0x1400. Callers pass alignments that
// ParseHeaders has checked, or DataAlignment.
std::uint64_t AlignUp(std::uint64_t v, std::uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }
// Zero is rejected explicitly. Example: 0x200 & 0x1FF is 0, so 0x200 passes.
bool IsPowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }

// Only a to z are folded; every other unit compares as it is.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The key of a directory entry's name-or-id word: an id up to 0xFFFF, or a
// name string inside the section. False when it is neither.
bool ReadKey(std::span<const std::uint8_t> section, const pe::ResourceEntry& entry, EPEResourceKey* key) {
  if (!entry.HasName()) {
    // Ids are 16-bit; any larger word without the name bit is rejected.
    if (entry.NameOrId > 0xFFFF) return false;
    *key = EPEResourceKey::FromId(static_cast<std::uint16_t>(entry.NameOrId));
    return true;
  }
  // The name offset counts from the section start, and ReadResourceName keeps the string inside
  // the section.
  const Expected<pe::ResourceNameView> name = pe::ReadResourceName(section, entry.NameOffset());
  if (!name.IsOk()) return false;
  *key = EPEResourceKey::FromName(name->ToString());
  return true;
}

template <typename T>
bool SortAndCheck(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return PEResourceKeyBefore(a.Key, b.Key); });
  // Equal keys are never before one another, so after the sort they sit side by side. Names that
  // differ only in case are distinct keys and pass.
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
  // A name key never equals an id key, whatever the stored values.
  return IsName == other.IsName && (IsName ? Name == other.Name : Id == other.Id);
}

// Names sort before ids, and ids sort ascending. Names compare with ASCII case folded, and a
// shorter common prefix comes first. Example: "abc" sorts before "ABD", and "Ab" before "ab" by
// the final raw comparison, since 0x41 < 0x61.
bool PEResourceKeyBefore(const EPEResourceKey& a, const EPEResourceKey& b) {
  if (a.IsName != b.IsName) return a.IsName;
  if (!a.IsName) return a.Id < b.Id;
  const std::size_t n = std::min(a.Name.size(), b.Name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a.Name[i]), y = FoldAscii(b.Name[i]);
    if (x != y) return x < y;
  }
  if (a.Name.size() != b.Name.size()) return a.Name.size() < b.Name.size();
  // This raw tie-break makes the order strict, so only truly equal names count as duplicates in
  // SortAndCheck.
  return a.Name < b.Name;  // names equal but for case: a fixed order all the same
}

// Sums little-endian 16-bit words, folding the carry back into the low 16 bits after each word,
// and then adds the file length. Example: bytes 01 02 03 04 give 0x0201 + 0x0403 = 0x0604, plus 4
// = 0x0608.
std::uint32_t PEImageChecksum(const std::uint8_t* image, std::size_t size, std::size_t checksumOffset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; i += 2) {
    // Words inside the checksum field are left out; Write also zeroes the field before calling
    // this.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    std::uint32_t word = image[i];
    // An odd final byte is added alone as a word's low byte.
    if (i + 1 < size) word |= std::uint32_t(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // A last fold absorbs a carry from the final addition.
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

// All state is reset, so a second Parse starts over. The image is copied, so the caller's buffer
// need not outlive the writer.
const char* EPEResourceWriter::Parse(const std::uint8_t* image, std::size_t size) {
  Image.assign(image, image + size);
  Sections.clear();
  Types.clear();
  ResourceSection = -1;
  Certificates = {};
  SignatureDropped = false;
  std::memset(RootHeader, 0, sizeof RootHeader);
  Status parsed = ParseHeaders();
  // The tree is parsed only when the headers pass and there is a ".rsrc" section; without one,
  // Types stays empty.
  if (parsed.IsOk() && ResourceSection >= 0) parsed = ParseTree(Sections[ResourceSection]);
  return parsed.GetDetail();
}

Status EPEResourceWriter::ParseHeaders() {
  const Status notPE(StatusCode::Damaged, pe::MessageNotPEImage);
  // The size is capped at 2 GiB so that every offset derived below fits in 32 bits.
  if (Image.size() < pe::DosHeaderSize || Image.size() > MaxImageSize ||
      std::memcmp(Image.data(), pe::DosMagic, sizeof pe::DosMagic) != 0)
    return notPE;
  pe::MemoryImage image(Image);
  // No minimum is asked here beyond the signature and the file header.
  Expected<pe::Headers> headers = pe::ReadHeaders(image);
  if (!headers.IsOk()) return headers.GetStatus();
  Headers = *headers;
  Expected<pe::OptionalHeader> optional = pe::ReadOptionalHeader(image, Headers);
  if (!optional.IsOk()) return optional.GetStatus();
  Optional = *optional;
  // Directory index 2, the resource directory, must exist; Write rewrites it.
  if (Optional.DirectoryCount <= pe::ResourceDirectoryIndex)
    return Status(StatusCode::Unsupported, MessageNoResourceDirectory);
  // The certificate directory is read only when it is declared; otherwise Certificates stays as
  // Parse reset it.
  if (Optional.DirectoryCount > pe::CertificateDirectoryIndex) {
    const Expected<pe::DataDirectory> certificates =
        pe::ReadDataDirectory(image, Optional, pe::CertificateDirectoryIndex);
    if (!certificates.IsOk()) return certificates.GetStatus();
    Certificates = *certificates;
  }
  // Example: FileAlignment 0x200 with SectionAlignment 0x1000 passes, while FileAlignment 0x100,
  // or a SectionAlignment of 0x100 against 0x200, is refused.
  if (!IsPowerOfTwo(Optional.FileAlignment) || Optional.FileAlignment < MinFileAlignment ||
      Optional.FileAlignment > MaxFileAlignment || !IsPowerOfTwo(Optional.SectionAlignment) ||
      Optional.SectionAlignment < Optional.FileAlignment)
    return Status(StatusCode::Unsupported, MessageBadAlignment);

  const Status badSections(StatusCode::Damaged, MessageBadSections);
  const std::uint32_t count = Headers.File.SectionCount;
  // Zero sections are refused, and the whole table must end inside the image.
  if (count == 0 || Headers.SectionHeaderOffset(count) > Image.size()) return badSections;
  const std::uint64_t tableEnd = Headers.SectionHeaderOffset(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Expected<pe::SectionHeader> header = pe::ReadSectionHeader(image, Headers, i);
    if (!header.IsOk()) return badSections;
    Section s;
    // The parsed fields fill the Section's SectionHeader base; HeaderOffset is recorded so the
    // header can be rewritten in place.
    static_cast<pe::SectionHeader&>(s) = *header;
    s.HeaderOffset = static_cast<std::uint32_t>(Headers.SectionHeaderOffset(i));
    // Section data lies past the headers: where they claim more, the end
    // of the headers and the start of the overlay are not known.
    if (s.RawDataSize && (std::uint64_t{s.RawDataPointer} + s.RawDataSize > Image.size() || s.RawDataPointer < tableEnd ||
                          s.RawDataPointer < Optional.SizeOfHeaders))
      return badSections;
    // The virtual extent stays under 2 GiB, so later 32-bit sums of address and size do not wrap.
    if (std::uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.RawDataSize) > MaxImageSize) return badSections;
    if (s.IsResourceSection()) {
      // A second ".rsrc" section is refused, so ResourceSection is unambiguous.
      if (ResourceSection >= 0) return Status(StatusCode::Unsupported, MessageTwoRsrc);
      ResourceSection = static_cast<int>(i);
    }
    Sections.push_back(s);
  }
  // The certificate table is overlay: it can be left out without moving
  // anything the sections refer to.
  if (IsSigned() && (Certificates.Address < RawEnd() ||
                     std::uint64_t{Certificates.Address} + Certificates.Size > Image.size()))
    return Status(StatusCode::Damaged, MessageBadCertificates);
  // The patcher finds its resources by the section name: the data
  // directory must agree with it.
  const Expected<pe::DataDirectory> resources = pe::ReadDataDirectory(image, Optional, pe::ResourceDirectoryIndex);
  if (!resources.IsOk()) return resources.GetStatus();
  // Without a ".rsrc" section the resource directory must be empty. With one, it must be empty or
  // start exactly at the section. Example: a section at 0x5000 accepts 0x5000 but not 0x5010.
  if (ResourceSection < 0 ? resources->Address != 0
                          : resources->Address != 0 && resources->Address != Sections[ResourceSection].VirtualAddress)
    return Status(StatusCode::Unsupported, MessageResourceOutsideRsrc);
  return Status::Ok();
}

// The resource section's bytes (none when it has no raw data).
std::span<const std::uint8_t> EPEResourceWriter::SectionBytes(const Section& section) const {
  if (section.RawDataSize == 0) return {};
  // ParseHeaders checked that pointer + size lies inside the image, so this subspan stays in
  // bounds.
  return std::span<const std::uint8_t>(Image).subspan(section.RawDataPointer, section.RawDataSize);
}

Status EPEResourceWriter::ParseTree(const Section& resource) {
  const std::span<const std::uint8_t> tree = SectionBytes(resource);
  const Status badTree(StatusCode::Damaged, MessageBadTree);
  const Status duplicate(StatusCode::Damaged, MessageDuplicateEntry);
  // The root table sits at the section's first byte, and its entries form the type level.
  const Expected<pe::ResourceTableView> root = pe::ReadResourceTable(tree, 0);
  if (!root.IsOk()) {
    // A resource section without even a root table holds nothing to keep.
    if (resource.RawDataSize == 0) return Status::Ok();
    return badTree;
  }
  // The root's 12 header bytes are kept for BuildTree to write back unchanged; the same holds for
  // each type and name table below.
  std::memcpy(RootHeader, root->HeaderBytes(), pe::ResourceTableHeaderSize);
  for (std::uint32_t ti = 0; ti < root->EntryCount(); ++ti) {
    const pe::ResourceEntry typeEntry = root->Entry(ti);
    Type type;
    // Type and name entries must lead to subdirectories; only the third level may hold data
    // entries.
    if (!ReadKey(tree, typeEntry, &type.Key) || !typeEntry.IsSubdirectory()) return badTree;
    const Expected<pe::ResourceTableView> names = pe::ReadResourceTable(tree, typeEntry.TargetOffset());
    if (!names.IsOk()) return badTree;
    std::memcpy(type.TableHeader, names->HeaderBytes(), pe::ResourceTableHeaderSize);
    for (std::uint32_t ni = 0; ni < names->EntryCount(); ++ni) {
      const pe::ResourceEntry nameEntry = names->Entry(ni);
      Name name;
      if (!ReadKey(tree, nameEntry, &name.Key) || !nameEntry.IsSubdirectory()) return badTree;
      const Expected<pe::ResourceTableView> languages = pe::ReadResourceTable(tree, nameEntry.TargetOffset());
      if (!languages.IsOk()) return badTree;
      std::memcpy(name.TableHeader, languages->HeaderBytes(), pe::ResourceTableHeaderSize);
      for (std::uint32_t li = 0; li < languages->EntryCount(); ++li) {
        const pe::ResourceEntry languageEntry = languages->Entry(li);
        // Language entries must carry 16-bit ids and point at data entries.
        if (languageEntry.HasName() || languageEntry.NameOrId > 0xFFFF || languageEntry.IsSubdirectory()) return badTree;
        // A data entry's high bit is clear, so Target already equals its offset.
        const Expected<pe::ResourceDataEntry> data = pe::ReadResourceDataEntry(tree, languageEntry.Target);
        if (!data.IsOk()) return badTree;
        // The data must lie in the section's file bytes, as the reader needs.
        if (data->Address < resource.VirtualAddress ||
            !le::Holds(tree, data->Address - resource.VirtualAddress, data->Size))
          return badTree;
        Language language;
        language.Id = static_cast<std::uint16_t>(languageEntry.NameOrId);
        language.CodePage = data->CodePage;
        const std::uint8_t* bytes = tree.data() + (data->Address - resource.VirtualAddress);
        // The bytes are copied, so the tree no longer depends on Image.
        language.Data.assign(bytes, bytes + data->Size);
        name.Languages.push_back(std::move(language));
      }
      // Languages are sorted by id, and a repeated id counts as a duplicate.
      std::stable_sort(name.Languages.begin(), name.Languages.end(),
                       [](const Language& a, const Language& b) { return a.Id < b.Id; });
      for (std::size_t i = 1; i < name.Languages.size(); ++i)
        if (name.Languages[i - 1].Id == name.Languages[i].Id) return duplicate;
      type.Names.push_back(std::move(name));
    }
    if (!SortAndCheck(type.Names)) return duplicate;
    Types.push_back(std::move(type));
  }
  if (!SortAndCheck(Types)) return duplicate;
  return Status::Ok();
}

void EPEResourceWriter::SetResource(const EPEResourceKey& typeKey, const EPEResourceKey& nameKey,
                                    std::uint16_t newLanguage, std::vector<std::uint8_t> data) {
  auto type = std::find_if(Types.begin(), Types.end(), [&](const Type& t) { return t.Key == typeKey; });
  if (type == Types.end()) {
    Type added;
    added.Key = typeKey;
    // Inserting at upper_bound keeps Types sorted, so named types precede id types, as BuildTree's
    // tables require.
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
  // An existing name keeps its first language's id and code page, and newLanguage applies only to
  // a new name. Example: languages 0x407 and 0x409 become one language, 0x407, holding the new
  // data.
  language.Id = name->Languages.empty() ? newLanguage : name->Languages.front().Id;
  language.CodePage = name->Languages.empty() ? 0 : name->Languages.front().CodePage;
  language.Data = std::move(data);
  name->Languages.clear();
  name->Languages.push_back(std::move(language));
}

void EPEResourceWriter::RemoveResource(const EPEResourceKey& typeKey, const EPEResourceKey& nameKey) {
  auto type = std::find_if(Types.begin(), Types.end(), [&](const Type& t) { return t.Key == typeKey; });
  if (type == Types.end()) return;
  // Every name equal to the key is removed; a type left empty is dropped, so no empty subdirectory
  // is written.
  std::erase_if(type->Names, [&](const Name& n) { return n.Key == nameKey; });
  if (type->Names.empty()) Types.erase(type);
}

const std::vector<std::uint8_t>* EPEResourceWriter::FindResource(const EPEResourceKey& typeKey,
                                                                 const EPEResourceKey& nameKey) const {
  for (const Type& t : Types) {
    if (!(t.Key == typeKey)) continue;
    for (const Name& n : t.Names)
      if (n.Key == nameKey && !n.Languages.empty()) return &n.Languages.front().Data;
  }
  return nullptr;
}

// Tables first (root, then every type's table, then every name's table),
// then the name strings, then the data entries, then the data: everything
// the reader holds in memory comes before the first data byte.
std::vector<std::uint8_t> EPEResourceWriter::BuildTree(std::uint32_t virtualAddress) const {
  auto tableSize = [](std::size_t entries) {
    return pe::ResourceTableSize + pe::ResourceEntrySize * static_cast<std::uint32_t>(entries);
  };
  // Offsets count from the section start, with the root table first. Example: one type with two
  // names of one language each puts the root at 0 (24 bytes), the type table at 24 (32 bytes) and
  // the name tables at 56 and 80, then the data entries at 104 and the data from 136.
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
    // An id key records 0 as a placeholder that keyWord never uses.
    places->push_back(key.IsName ? at : 0);
    // A name takes 2 bytes of length plus 2 per unit: "ICON" takes 10.
    if (key.IsName) at += pe::ResourceNameLengthSize + 2 * static_cast<std::uint32_t>(key.Name.size());
  };
  for (const Type& t : Types) placeString(t.Key, &typeStrings);
  for (const Type& t : Types)
    for (const Name& n : t.Names) placeString(n.Key, &nameStrings);
  // Strings can end on any even offset, so the data entries are realigned to 8.
  at = static_cast<std::uint32_t>(AlignUp(at, DataAlignment));
  std::uint32_t dataEntries = at, languageCount = 0;
  for (const Type& t : Types)
    for (const Name& n : t.Names) languageCount += static_cast<std::uint32_t>(n.Languages.size());
  at += languageCount * pe::ResourceDataEntrySize;
  std::vector<std::uint32_t> dataPlaces;
  std::uint32_t end = at;
  for (const Type& t : Types)
    for (const Name& n : t.Names)
      for (const Language& l : n.Languages) {
        // Each data block starts on an 8-byte boundary; the zero-filled buffer supplies the
        // padding.
        end = static_cast<std::uint32_t>(AlignUp(end, DataAlignment));
        dataPlaces.push_back(end);
        end += static_cast<std::uint32_t>(l.Data.size());
      }

  // The zero fill also leaves the reserved words and the gaps between blocks at 0.
  std::vector<std::uint8_t> b(end, 0);
  auto writeTable = [&](std::uint32_t table, const std::uint8_t* header, std::size_t named, std::size_t ids) {
    const pe::ResourceTable counts{static_cast<std::uint16_t>(named), static_cast<std::uint16_t>(ids)};
    counts.Store(&b[table], header);
  };
  auto keyWord = [&](const EPEResourceKey& key, std::uint32_t stringPlace) {
    // An id is the word itself. A name is written at its place, and the word is that offset with
    // the high bit set.
    if (!key.IsName) return std::uint32_t(key.Id);
    le::Store16(&b[stringPlace], static_cast<std::uint16_t>(key.Name.size()));
    for (std::size_t i = 0; i < key.Name.size(); ++i)
      le::Store16(&b[stringPlace + pe::ResourceNameLengthSize + 2 * i], key.Name[i]);
    return pe::ResourceEntryHighBit | stringPlace;
  };
  auto namedCount = [](const auto& items) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const auto& item) { return item.Key.IsName; }));
  };
  auto entryPlace = [](std::uint32_t table, std::size_t index) {
    return table + pe::ResourceTableSize + pe::ResourceEntrySize * static_cast<std::uint32_t>(index);
  };

  // The counts follow the sort order, in which named keys come first.
  writeTable(0, RootHeader, namedCount(Types), Types.size() - namedCount(Types));
  std::size_t nameIndex = 0, languageIndex = 0;
  for (std::size_t ti = 0; ti < Types.size(); ++ti) {
    const Type& t = Types[ti];
    pe::ResourceEntry{keyWord(t.Key, typeStrings[ti]), pe::ResourceEntryHighBit | typeTables[ti]}.Store(
        &b[entryPlace(0, ti)]);
    writeTable(typeTables[ti], t.TableHeader, namedCount(t.Names), t.Names.size() - namedCount(t.Names));
    for (std::size_t ni = 0; ni < t.Names.size(); ++ni, ++nameIndex) {
      const Name& n = t.Names[ni];
      pe::ResourceEntry{keyWord(n.Key, nameStrings[nameIndex]), pe::ResourceEntryHighBit | nameTables[nameIndex]}
          .Store(&b[entryPlace(typeTables[ti], ni)]);
      // Language tables hold only id entries.
      writeTable(nameTables[nameIndex], n.TableHeader, 0, n.Languages.size());
      for (std::size_t li = 0; li < n.Languages.size(); ++li, ++languageIndex) {
        const Language& l = n.Languages[li];
        const std::uint32_t dataEntry =
            dataEntries + pe::ResourceDataEntrySize * static_cast<std::uint32_t>(languageIndex);
        // The high bit stays clear, so the entry points at a data entry rather than a
        // subdirectory.
        pe::ResourceEntry{l.Id, dataEntry}.Store(&b[entryPlace(nameTables[nameIndex], li)]);
        pe::ResourceDataEntry data;
        // The data address is an RVA, which is why BuildTree needs the section's final virtual
        // address.
        data.Address = virtualAddress + dataPlaces[languageIndex];
        data.Size = static_cast<std::uint32_t>(l.Data.size());
        data.CodePage = l.CodePage;
        data.Store(&b[dataEntry]);
        // Empty data is skipped, keeping a null data pointer out of memcpy.
        if (!l.Data.empty()) std::memcpy(&b[dataPlaces[languageIndex]], l.Data.data(), l.Data.size());
      }
    }
  }
  return b;
}

// The end of the last section's file bytes: what follows is overlay.
std::uint32_t EPEResourceWriter::RawEnd() const {
  const std::uint32_t headers = Optional.SizeOfHeaders;
  // Starts at SizeOfHeaders capped to the image. Example: headers 0x400 and sections ending at
  // 0x3000 and 0x5200 give 0x5200.
  std::uint32_t end = headers < Image.size() ? headers : static_cast<std::uint32_t>(Image.size());
  for (const Section& s : Sections)
    if (s.RawDataSize) end = std::max(end, s.RawDataPointer + s.RawDataSize);
  return end;
}

// The tree can be rebuilt in place when the resource section is the last
// section both in memory and in the file, and no other section reaches into
// it (its size changes under them).
bool EPEResourceWriter::WillAppendSection() const {
  // Without a ".rsrc" section, or without its file bytes, a new section is appended.
  if (ResourceSection < 0) return true;
  const Section& r = Sections[ResourceSection];
  if (r.RawDataSize == 0 || r.RawDataPointer == 0) return true;
  for (const Section& s : Sections) {
    if (&s == &r) continue;
    // Another section reaching past the resource section's start in memory or in the file lies
    // after it or overlaps it, so growing it in place could move them.
    if (std::uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.RawDataSize) > r.VirtualAddress) return true;
    if (s.RawDataSize && std::uint64_t{s.RawDataPointer} + s.RawDataSize > r.RawDataPointer) return true;
  }
  return false;
}

const char* EPEResourceWriter::Write(std::vector<std::uint8_t>* out) const {
  // A signed image is refused until SignatureDropped, which Parse resets, is set.
  if (IsSigned() && !SignatureDropped) return MessageSigned;
  const bool append = WillAppendSection();
  const std::uint32_t overlayStart = RawEnd();
  // What follows the sections, less a dropped certificate table (checked
  // by Parse to lie inside it).
  std::vector<std::uint8_t> overlay(Image.begin() + overlayStart, Image.end());
  std::uint32_t dropStart = 0, dropSize = 0;
  if (IsSigned()) {
    // Parse checked that the table lies in the overlay. Example: overlay at 0x5200 and a
    // certificate table at 0x5400 of 0x800 bytes erases overlay bytes 0x200 to 0xA00.
    dropStart = Certificates.Address - overlayStart;
    dropSize = Certificates.Size;
    overlay.erase(overlay.begin() + dropStart, overlay.begin() + dropStart + dropSize);
  }

  std::uint32_t sectionHeader = 0, oldRawSize = 0;
  pe::SectionHeader placed;
  if (append) {
    // The new header goes right after the last existing one.
    const std::uint64_t tableEnd = Headers.SectionHeaderOffset(static_cast<std::uint32_t>(Sections.size()));
    std::uint32_t room = Optional.SizeOfHeaders;
    std::uint64_t imageEnd = Optional.SizeOfHeaders;
    for (const Section& s : Sections) {
      // The header must fit below the first section data and below SizeOfHeaders.
      if (s.RawDataSize) room = std::min(room, s.RawDataPointer);
      // An empty section still owns its address: the new one goes past it.
      imageEnd = std::max<std::uint64_t>(
          imageEnd, std::uint64_t{s.VirtualAddress} + std::max({s.VirtualSize, s.RawDataSize, 1u}));
    }
    // Example: a table ending at 0x1F8 needs 0x220, which fits a room of 0x400. The count cap
    // keeps Sections.size() + 1 within the 16-bit field.
    if (tableEnd + pe::SectionHeaderSize > room || Sections.size() >= 0xFFFF) return MessageNoRoomForSection;
    // Headers claiming more than an image can hold would put the new
    // section's address past 32 bits, where it would wrap to 0.
    const std::uint64_t address = AlignUp(imageEnd, Optional.SectionAlignment);
    if (address > MaxImageSize) return MessageTooLarge;
    sectionHeader = static_cast<std::uint32_t>(tableEnd);
    std::memcpy(placed.Name, pe::ResourceSectionName, pe::SectionNameSize);
    placed.VirtualAddress = static_cast<std::uint32_t>(address);
    // The new data starts at the file-aligned end of the sections, and the overlay moves behind
    // it.
    placed.RawDataPointer = static_cast<std::uint32_t>(AlignUp(overlayStart, Optional.FileAlignment));
    // Headers that claim more than the file holds leave no section data to
    // bound the table: the new data must lie past the new header and past
    // what the headers claim.
    if (tableEnd + pe::SectionHeaderSize > placed.RawDataPointer || Optional.SizeOfHeaders > placed.RawDataPointer)
      return MessageNoRoomForSection;
  } else {
    const Section& r = Sections[ResourceSection];
    sectionHeader = r.HeaderOffset;
    // Rebuilding in place reuses the header, the address and the raw pointer, and oldRawSize is
    // later taken out of InitializedDataSize.
    placed = r;
    oldRawSize = r.RawDataSize;
  }

  const std::vector<std::uint8_t> tree = BuildTree(placed.VirtualAddress);
  // Example: a tree of 0x1234 bytes with FileAlignment 0x200 takes 0x1400 raw bytes.
  const std::uint64_t rawSize = AlignUp(tree.size(), Optional.FileAlignment);
  const std::uint64_t overlaySize = overlay.size();
  const std::uint64_t newOverlayStart = std::uint64_t{placed.RawDataPointer} + rawSize;
  // At least 1 byte is counted, so an empty tree still yields a nonzero SizeOfImage past the
  // section's address.
  const std::uint64_t virtualEnd = AlignUp(std::uint64_t{placed.VirtualAddress} + std::max<std::uint64_t>(tree.size(), 1),
                                           Optional.SectionAlignment);
  if (newOverlayStart + overlaySize > MaxImageSize || virtualEnd > MaxImageSize) return MessageTooLarge;

  // The COFF symbol table, when there is one, lives in the overlay.
  std::uint32_t symbols = Headers.File.SymbolTable;
  if (symbols != 0) {
    // A pointer past the end names no bytes to move: moved, it would wrap
    // into the sections.
    if (symbols > Image.size()) return MessageSymbolsPastTheEnd;
    if (symbols >= overlayStart) {
      std::uint32_t inOverlay = symbols - overlayStart;
      // Symbols shift with the overlay; inside the dropped table they map to its start, and past
      // it they move down by its size. Example: overlay 0x5200, symbols 0x5300, no drop, new
      // overlay 0x7400 gives 0x7500.
      if (dropSize && inOverlay >= dropStart) inOverlay = inOverlay >= dropStart + dropSize ? inOverlay - dropSize : dropStart;
      symbols = static_cast<std::uint32_t>(inOverlay + newOverlayStart);
    } else if (!append && symbols >= placed.RawDataPointer) {
      return MessageSymbolsInResources;
    }
  }

  // Appending keeps everything up to the old overlay; rebuilding in place keeps everything before
  // the old tree.
  const std::uint32_t kept = append ? overlayStart : placed.RawDataPointer;
  std::vector<std::uint8_t> b(Image.begin(), Image.begin() + kept);
  // When appending, this zero-fills the gap up to the file-aligned data start.
  b.resize(placed.RawDataPointer, 0);
  b.insert(b.end(), tree.begin(), tree.end());
  // The tree is padded with zeros to its file-aligned raw size.
  b.resize(static_cast<std::size_t>(newOverlayStart), 0);
  b.insert(b.end(), overlay.begin(), overlay.end());

  // The pointer is written even when unchanged, which costs nothing.
  le::Store32(&b[Headers.FileHeaderOffset + pe::FileHeaderSymbolTable], symbols);
  if (append) {
    if (ResourceSection >= 0)
      std::memcpy(&b[Sections[ResourceSection].HeaderOffset], ReplacedSectionName, sizeof ReplacedSectionName);
    // The new header's bytes are cleared before Store fills the fields it knows and the
    // characteristics are set.
    std::fill(b.begin() + sectionHeader, b.begin() + sectionHeader + pe::SectionHeaderSize, 0);
    le::Store32(&b[sectionHeader + pe::SectionCharacteristics], pe::ResourceSectionCharacteristics);
    le::Store16(&b[Headers.FileHeaderOffset + pe::FileHeaderSectionCount],
                static_cast<std::uint16_t>(Sections.size() + 1));
  }
  // VirtualSize is the exact tree size, while RawDataSize is the aligned size.
  placed.VirtualSize = static_cast<std::uint32_t>(tree.size());
  placed.RawDataSize = static_cast<std::uint32_t>(rawSize);
  placed.Store(&b[sectionHeader]);

  const std::uint32_t optional = Headers.OptionalHeaderOffset;
  // For an appended section oldRawSize is 0, so the new raw size is simply added.
  le::Store32(&b[optional + pe::OptionalHeaderInitializedDataSize],
              static_cast<std::uint32_t>(Optional.InitializedDataSize - oldRawSize + rawSize));
  // The resource section is the last in memory either way.
  le::Store32(&b[optional + pe::OptionalHeaderSizeOfImage], static_cast<std::uint32_t>(virtualEnd));
  const std::uint32_t resources = Optional.DirectoryOffset(pe::ResourceDirectoryIndex);
  le::Store32(&b[resources + pe::DataDirectoryAddress], placed.VirtualAddress);
  le::Store32(&b[resources + pe::DataDirectorySizeField], static_cast<std::uint32_t>(tree.size()));
  if (IsSigned()) {
    const std::uint32_t certificates = Optional.DirectoryOffset(pe::CertificateDirectoryIndex);
    // The certificate table was cut from the overlay, so its directory is cleared.
    le::Store32(&b[certificates + pe::DataDirectoryAddress], 0);
    le::Store32(&b[certificates + pe::DataDirectorySizeField], 0);
  }
  // The field is zeroed before summing, so the old checksum does not enter the new one.
  le::Store32(&b[optional + pe::OptionalHeaderCheckSum], 0);
  le::Store32(&b[optional + pe::OptionalHeaderCheckSum],
              PEImageChecksum(b.data(), b.size(), optional + pe::OptionalHeaderCheckSum));
  // out changes only on success; every early return leaves it untouched.
  out->swap(b);
  return nullptr;
}
