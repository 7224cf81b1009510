/*
 * Lays out PE32 and PE32+ images byte by byte for tests and records where each header, section and
 * resource structure landed. PEImageBuilder collects section specs. Build writes the DOS and PE
 * signatures, then places each section at file and section alignment; resource sections go through
 * LayOutResources, which sorts, groups and writes the three-level directory. It then fills the
 * file and optional headers from the totals. The resulting PEImage keeps the bytes together with
 * these placement records, so tests can find structures by section or resource key, patch them
 * with Put16/Put32, append a certificate table and save the file.
 */
#include "support/pe_builder.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace kura::test {

namespace {

// File offset of the signature. Build also stores it at 0x3C of the DOS header, and
// AppendCertificateTable uses it to find the optional header.
constexpr std::uint32_t PEOffset = 0x80;
constexpr std::uint32_t FileAlignment = 0x200;
constexpr std::uint32_t SectionAlignment = 0x1000;
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t SectionHeaderSize = 40;
// Resource directory sizes: a 16-byte table header, 8-byte entries and 16-byte data entries.
constexpr std::uint32_t DirectoryTableSize = 16;
constexpr std::uint32_t DirectoryEntrySize = 8;
constexpr std::uint32_t DataEntrySize = 16;
// High bit of an entry field. On the name field it marks a string offset; on the offset field it
// marks a subdirectory. Language entries leave it clear, so they point at a data entry.
constexpr std::uint32_t SubdirectoryFlag = 0x80000000;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
constexpr std::uint32_t DataDirectoryCount = 16;
constexpr std::uint32_t SectionReadableData = 0x40000040;  // INITIALIZED_DATA | MEM_READ
constexpr std::uint32_t SectionCode = 0x60000020;          // CNT_CODE | MEM_EXECUTE | MEM_READ

// Rounds up to a multiple of a nonzero `alignment`. For example, AlignUp(0x123, 0x200) is 0x322 /
// 0x200 * 0x200 = 0x200, while 0x200 and 0 stay as they are.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Little-endian writers with no bounds checks, so the bytes must already exist. Put16At keeps only
// the low 16 bits of `value`.
void Put16At(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32At(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64At(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Linker order: named entries first, by their units; then ids ascending.
bool KeyBefore(const PEResourceKey& a, const PEResourceKey& b) {
  if (a.IsName != b.IsName) return a.IsName;
  // Names compare by UTF-16 units, so an ASCII name and the same name given as a u16string are one
  // key.
  if (a.IsName) return a.Units() < b.Units();
  return a.Id < b.Id;
}

// Equivalence under KeyBefore: two ids compare only by Id and two names only by Units, so a named
// key never equals an id key.
bool SameKey(const PEResourceKey& a, const PEResourceKey& b) { return !KeyBefore(a, b) && !KeyBefore(b, a); }

// A resource section laid out at file offset `rawOffset`, virtual address
// `virtualAddress`.
struct LaidOutResources {
  std::vector<std::uint8_t> Bytes;
  std::vector<PEPlacedResource> Placed;
};

// Takes `resources` by value so it can sort its own copy. Placed is indexed like the sorted copy,
// so it lists resources in directory order. Offsets in Bytes are relative to the section start;
// rawOffset turns them into file offsets for Placed, and virtualAddress into the RVAs stored in
// data entries.
LaidOutResources LayOutResources(std::vector<PEResource> resources, std::uint32_t rawOffset,
                                 std::uint32_t virtualAddress) {
  // stable_sort keeps resources with equal type, name and language in the order given, and each
  // still gets its own language entry.
  std::stable_sort(resources.begin(), resources.end(), [](const PEResource& a, const PEResource& b) {
    if (!SameKey(a.Type, b.Type)) return KeyBefore(a.Type, b.Type);
    if (!SameKey(a.Name, b.Name)) return KeyBefore(a.Name, b.Name);
    return a.Language < b.Language;
  });
  // Group into types -> names -> resource indexes.
  struct NameGroup {
    PEResourceKey Key;
    std::vector<std::size_t> Items;
  };
  struct TypeGroup {
    PEResourceKey Key;
    std::vector<NameGroup> Names;
  };
  std::vector<TypeGroup> types;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const PEResource& r = resources[i];
    // The list is sorted, so equal keys are adjacent and a new group starts only when the key
    // differs from the last group's.
    if (types.empty() || !SameKey(types.back().Key, r.Type)) types.push_back({r.Type, {}});
    auto& names = types.back().Names;
    if (names.empty() || !SameKey(names.back().Key, r.Name)) names.push_back({r.Name, {}});
    names.back().Items.push_back(i);
  }

  // Sizes and places, breadth first: root, name tables, language tables,
  // strings, data entries, data.
  std::uint32_t at = DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(types.size());
  // Example with one resource of type id 10, name "A" and 5 bytes: the root ends at 16+8 = 24, the
  // name table at 24 ends at 48, and the language table at 48 ends at 72. The string at 72 takes
  // 2+2 bytes to 76, data entries run from 76 to 92, the data goes at 96 (8-aligned) and the
  // section is 101 bytes.
  std::vector<std::uint32_t> nameTables, languageTables;
  for (const TypeGroup& t : types) {
    nameTables.push_back(at);
    at += DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(t.Names.size());
  }
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.Names) {
      // languageTables is flat, in type-then-name order; nameStrings and the nameIndex walk below
      // follow the same order.
      languageTables.push_back(at);
      at += DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(n.Items.size());
    }
  std::vector<std::uint32_t> typeStrings, nameStrings;
  for (const TypeGroup& t : types) {
    // 0 marks an id: offset 0 is the root table, so no string can sit there.
    typeStrings.push_back(t.Key.IsName ? at : 0);
    // A string is a 16-bit unit count followed by the units, with no terminator, so it takes 2 + 2
    // * length bytes.
    if (t.Key.IsName) at += 2 + 2 * static_cast<std::uint32_t>(t.Key.Units().size());
    for (const NameGroup& n : t.Names) {
      nameStrings.push_back(n.Key.IsName ? at : 0);
      if (n.Key.IsName) at += 2 + 2 * static_cast<std::uint32_t>(n.Key.Units().size());
    }
  }
  // Strings can leave the offset only 2-aligned, so it is rounded to 4 before the data entries.
  at = AlignUp(at, 4);
  const std::uint32_t dataEntries = at;
  at += DataEntrySize * static_cast<std::uint32_t>(resources.size());
  std::vector<std::uint32_t> dataPlaces;
  for (const PEResource& r : resources) {
    // Each blob starts on an 8-byte boundary; the gaps stay zero from the assign below.
    at = AlignUp(at, 8);
    dataPlaces.push_back(at);
    at += static_cast<std::uint32_t>(r.Data.size());
  }

  LaidOutResources out;
  std::vector<std::uint8_t>& b = out.Bytes;
  // Every byte not written below stays zero, including the first 12 bytes of each table header.
  b.assign(at, 0);
  // Sets only the two counts of a table header: named entries at +12 and id entries at +14. Named
  // keys sort first, so named entries come before id entries in each table.
  auto writeTable = [&](std::uint32_t place, const std::vector<const PEResourceKey*>& keys) {
    std::uint32_t named = 0;
    for (const PEResourceKey* k : keys) named += k->IsName ? 1 : 0;
    Put16At(b, place + 12, named);
    Put16At(b, place + 14, static_cast<std::uint32_t>(keys.size()) - named);
  };
  auto writeString = [&](std::uint32_t place, const PEResourceKey& key) {
    const std::u16string units = key.Units();
    Put16At(b, place, static_cast<std::uint32_t>(units.size()));
    for (std::size_t u = 0; u < units.size(); ++u) Put16At(b, place + 2 + 2 * u, units[u]);
  };

  std::vector<const PEResourceKey*> typeKeys;
  for (const TypeGroup& t : types) typeKeys.push_back(&t.Key);
  writeTable(0, typeKeys);
  out.Placed.resize(resources.size());
  std::size_t nameIndex = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TypeGroup& t = types[ti];
    const std::uint32_t typeEntry = DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(ti);
    // An id goes into the name field as is; a name goes in as the flagged, section-relative offset
    // of its string.
    Put32At(b, typeEntry, t.Key.IsName ? (SubdirectoryFlag | typeStrings[ti]) : t.Key.Id);
    Put32At(b, typeEntry + 4, SubdirectoryFlag | nameTables[ti]);
    if (t.Key.IsName) writeString(typeStrings[ti], t.Key);
    std::vector<const PEResourceKey*> nameKeys;
    for (const NameGroup& n : t.Names) nameKeys.push_back(&n.Key);
    writeTable(nameTables[ti], nameKeys);
    // nameIndex keeps counting across types, so it indexes the flat languageTables and
    // nameStrings.
    for (std::size_t ni = 0; ni < t.Names.size(); ++ni, ++nameIndex) {
      const NameGroup& n = t.Names[ni];
      const std::uint32_t nameEntry =
          nameTables[ti] + DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(ni);
      Put32At(b, nameEntry, n.Key.IsName ? (SubdirectoryFlag | nameStrings[nameIndex]) : n.Key.Id);
      Put32At(b, nameEntry + 4, SubdirectoryFlag | languageTables[nameIndex]);
      if (n.Key.IsName) writeString(nameStrings[nameIndex], n.Key);
      // Languages are always ids, so only the id count at +14 is set.
      Put16At(b, languageTables[nameIndex] + 14, static_cast<std::uint32_t>(n.Items.size()));
      for (std::size_t li = 0; li < n.Items.size(); ++li) {
        const std::size_t r = n.Items[li];
        const std::uint32_t languageEntry =
            languageTables[nameIndex] + DirectoryTableSize + DirectoryEntrySize * static_cast<std::uint32_t>(li);
        // Data entries are indexed by the resource's sorted position r, at dataEntries + 16 * r.
        const std::uint32_t dataEntry = dataEntries + DataEntrySize * static_cast<std::uint32_t>(r);
        Put32At(b, languageEntry, resources[r].Language);
        Put32At(b, languageEntry + 4, dataEntry);
        // The data entry holds an RVA, not a file offset. In the example above, with the section
        // at 0x1000, that is 0x1000 + 96 = 0x1060.
        Put32At(b, dataEntry, virtualAddress + dataPlaces[r]);
        Put32At(b, dataEntry + 4, static_cast<std::uint32_t>(resources[r].Data.size()));
        std::copy(resources[r].Data.begin(), resources[r].Data.end(), b.begin() + dataPlaces[r]);

        PEPlacedResource& p = out.Placed[r];
        p.Resource = resources[r];
        p.TypeTable = rawOffset;
        p.TypeEntry = rawOffset + typeEntry;
        p.NameTable = rawOffset + nameTables[ti];
        p.NameEntry = rawOffset + nameEntry;
        p.LanguageTable = rawOffset + languageTables[nameIndex];
        p.LanguageEntry = rawOffset + languageEntry;
        p.DataEntry = rawOffset + dataEntry;
        p.DataOffset = rawOffset + dataPlaces[r];
        // String fields stay 0 for ids, which is the convention PEPlacedResource uses.
        p.TypeString = t.Key.IsName ? rawOffset + typeStrings[ti] : 0;
        p.NameString = n.Key.IsName ? rawOffset + nameStrings[nameIndex] : 0;
      }
    }
  }
  return out;
}

}  // namespace

std::u16string PEResourceKey::Units() const {
  if (IsWide) return Name16;
  // Narrow names are widened one char per unit, with no decoding.
  return std::u16string(Name.begin(), Name.end());
}

// Linear search, first match. The pointer points into Sections and becomes invalid if that vector
// reallocates.
const PEPlacedSection* PEImage::Section(const std::string& name) const {
  for (const PEPlacedSection& s : Sections)
    if (s.Name == name) return &s;
  return nullptr;
}

const PEPlacedResource* PEImage::Resource(const PEResourceKey& type, const PEResourceKey& name,
                                          std::uint16_t language) const {
  // Searches only the first section named ".rsrc"; resource sections under other names are
  // ignored.
  const PEPlacedSection* section = Section(".rsrc");
  if (!section) return nullptr;
  for (const PEPlacedResource& r : section->Resources)
    if (SameKey(r.Resource.Type, type) && SameKey(r.Resource.Name, name) && r.Resource.Language == language)
      return &r;
  return nullptr;
}

void PEImage::Put16(std::uint32_t offset, std::uint16_t value) { Put16At(Bytes, offset, value); }
void PEImage::Put32(std::uint32_t offset, std::uint32_t value) { Put32At(Bytes, offset, value); }
// Little-endian read; offset + 3 must lie inside Bytes.
std::uint32_t PEImage::Get32(std::uint32_t offset) const {
  return static_cast<std::uint32_t>(Bytes[offset]) | static_cast<std::uint32_t>(Bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(Bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(Bytes[offset + 3]) << 24;
}

// Expects an image from Build. It reads the optional-header magic Build wrote at PEOffset + 24
// (0x0B 0x02 for PE32+) to find the data directories. It then writes the table's file offset and
// size into directory entry 4.
void PEImage::AppendCertificateTable(const std::vector<std::uint8_t>& table) {
  // Pads to a multiple of 8 first, so the table's offset is 8-aligned; for example, 0x1601 bytes
  // become 0x1608.
  Bytes.resize((Bytes.size() + 7) / 8 * 8, 0);
  const std::uint32_t optional = PEOffset + 24;
  const bool plus = Bytes[optional] == 0x0B && Bytes[optional + 1] == 0x02;
  const std::uint32_t directory = optional + (plus ? 112 : 96) + 4 * 8;
  Put32(directory, static_cast<std::uint32_t>(Bytes.size()));
  Put32(directory + 4, static_cast<std::uint32_t>(table.size()));
  Bytes.insert(Bytes.end(), table.begin(), table.end());
}

bool PEImage::Save(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size();
  // fclose runs before `written` is tested, so the file is closed even after a short write; either
  // failure yields false.
  return std::fclose(f) == 0 && written;
}

PEImageBuilder& PEImageBuilder::AddRawSection(std::string name, std::vector<std::uint8_t> bytes) {
  SectionSpec s;
  s.Name = std::move(name);
  s.Raw = std::move(bytes);
  Sections.push_back(std::move(s));
  return *this;
}

PEImageBuilder& PEImageBuilder::AddResourceSection(std::string name, std::vector<PEResource> resources) {
  SectionSpec s;
  s.Name = std::move(name);
  s.IsResource = true;
  s.Resources = std::move(resources);
  Sections.push_back(std::move(s));
  return *this;
}

PEImageBuilder& PEImageBuilder::AddResource(PEResourceKey type, PEResourceKey name, std::uint16_t language,
                                            std::vector<std::uint8_t> data) {
  for (SectionSpec& s : Sections)
    if (s.IsResource && s.Name == ".rsrc") {
      s.Resources.push_back({std::move(type), std::move(name), language, std::move(data)});
      return *this;
    }
  return AddResourceSection(".rsrc", {{std::move(type), std::move(name), language, std::move(data)}});
}

PEImage PEImageBuilder::Build() const {
  const bool plus = Format == PEFormat::PE32Plus;
  // The optional header is 96 bytes of fixed fields (112 for PE32+) plus 16 directories of 8
  // bytes, so 224 or 240 bytes.
  const std::uint32_t optionalSize = (plus ? 112 : 96) + DataDirectoryCount * 8;
  const std::uint32_t sectionTable = PEOffset + 4 + FileHeaderSize + optionalSize;
  // For PE32 the section table sits at 0x80 + 4 + 20 + 224 = 376. With two sections and no spares,
  // 376 + 80 = 456 rounds up to 0x200.
  const std::uint32_t headersSize =
      AlignUp(sectionTable + SectionHeaderSize * static_cast<std::uint32_t>(Sections.size() + SpareSectionHeaders),
              FileAlignment);

  PEImage image;
  image.PEOffset = PEOffset;
  image.SectionTable = sectionTable;
  std::vector<std::uint8_t>& b = image.Bytes;
  // Headers start zero-filled and only nonzero fields are written; the field at 0x3C links the DOS
  // header to the signature.
  b.assign(headersSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32At(b, 0x3C, PEOffset);
  b[PEOffset] = 'P';
  b[PEOffset + 1] = 'E';

  // Sections follow the headers in the file and start at one SectionAlignment in memory. Because
  // of that, resourceRva is never 0 once set, which the !resourceRva test relies on.
  std::uint32_t rawOffset = headersSize, virtualAddress = SectionAlignment;
  std::uint32_t codeSize = 0, dataSize = 0, resourceRva = 0, resourceSize = 0;
  for (std::size_t i = 0; i < Sections.size(); ++i) {
    const SectionSpec& spec = Sections[i];
    PEPlacedSection placed;
    placed.Name = spec.Name;
    placed.HeaderOffset = sectionTable + SectionHeaderSize * static_cast<std::uint32_t>(i);
    placed.RawOffset = rawOffset;
    placed.VirtualAddress = virtualAddress;
    // Copies the spec so that Build stays const and can be called again.
    std::vector<std::uint8_t> raw = spec.Raw;
    if (spec.IsResource) {
      LaidOutResources laid = LayOutResources(spec.Resources, rawOffset, virtualAddress);
      raw = std::move(laid.Bytes);
      placed.Resources = std::move(laid.Placed);
      // Only the first resource section named ".rsrc" becomes the resource directory; any others
      // are laid out but not referenced.
      if (spec.Name == ".rsrc" && !resourceRva) {
        resourceRva = virtualAddress;
        resourceSize = static_cast<std::uint32_t>(raw.size());
      }
    }
    const std::uint32_t virtualSize = static_cast<std::uint32_t>(raw.size());
    // The virtual size is the unpadded size; the raw size pads it with zeros up to FileAlignment.
    placed.RawSize = AlignUp(virtualSize, FileAlignment);
    raw.resize(placed.RawSize, 0);
    b.insert(b.end(), raw.begin(), raw.end());

    const std::uint32_t h = placed.HeaderOffset;
    // Names longer than 8 bytes are cut; shorter ones end in zeros from the header fill.
    for (std::size_t c = 0; c < spec.Name.size() && c < 8; ++c) b[h + c] = static_cast<std::uint8_t>(spec.Name[c]);
    Put32At(b, h + 8, virtualSize);
    Put32At(b, h + 12, virtualAddress);
    Put32At(b, h + 16, placed.RawSize);
    Put32At(b, h + 20, rawOffset);
    // Only a section named ".text" is flagged as code and counted in codeSize; every other section
    // counts as data.
    const bool code = spec.Name == ".text";
    Put32At(b, h + 36, code ? SectionCode : SectionReadableData);
    (code ? codeSize : dataSize) += placed.RawSize;

    rawOffset += placed.RawSize;
    // An empty section still takes one SectionAlignment page, so each section gets its own
    // address; 0x1234 bytes advance it by 0x2000.
    virtualAddress += AlignUp(virtualSize ? virtualSize : 1, SectionAlignment);
    image.Sections.push_back(std::move(placed));
  }

  // File header.
  const std::uint32_t fh = PEOffset + 4;
  Put16At(b, fh, plus ? 0x8664 : 0x014C);
  // Counts only real sections; spare section headers stay zero.
  Put16At(b, fh + 2, static_cast<std::uint32_t>(Sections.size()));
  Put16At(b, fh + 16, optionalSize);
  Put16At(b, fh + 18, plus ? 0x0022 : 0x0102);  // executable; large-address-aware or 32-bit machine

  // Optional header.
  const std::uint32_t oh = fh + FileHeaderSize;
  Put16At(b, oh, plus ? 0x20B : 0x10B);
  Put32At(b, oh + 4, codeSize);
  Put32At(b, oh + 8, dataSize);
  // The image base is 8 bytes at +24 in PE32+ and 4 bytes at +28 in PE32.
  if (plus)
    Put64At(b, oh + 24, 0x140000000ull);
  else
    Put32At(b, oh + 28, 0x400000);
  Put32At(b, oh + 32, SectionAlignment);
  Put32At(b, oh + 36, FileAlignment);
  Put16At(b, oh + 40, plus ? 6 : 4);  // operating system version
  Put16At(b, oh + 48, plus ? 6 : 4);  // subsystem version
  // After the loop, virtualAddress is the end of the last section's pages, or 0x1000 when there
  // are no sections.
  Put32At(b, oh + 56, virtualAddress);  // size of image
  Put32At(b, oh + 60, headersSize);
  Put16At(b, oh + 68, 2);  // Windows GUI
  const std::uint32_t directories = oh + (plus ? 112 : 96);
  // The directory count sits in the 4 bytes just before the directories.
  Put32At(b, directories - 4, DataDirectoryCount);
  // Stays 0 and 0 when no resource section named ".rsrc" exists.
  Put32At(b, directories + ResourceDirectoryIndex * 8, resourceRva);
  Put32At(b, directories + ResourceDirectoryIndex * 8 + 4, resourceSize);
  return image;
}

std::vector<std::uint8_t> PatternBytes(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  // Byte i is (i + seed) mod 251; seed 3 gives 3, 4, ..., 250, 0, 1, and so on. A cycle of 251
  // does not divide power-of-two lengths, so shifted copies differ from the original.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return bytes;
}

}  // namespace kura::test
