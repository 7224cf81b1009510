// Builds small Windows PE images (PE32 and PE32+) with resource sections,
// for tests of the resource reader and of everything that reads an archive
// out of an executable. The images are laid out as linkers do: headers,
// then sections at file alignment; a resource section holds its directory
// tables, then name strings, then data entries, then the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kura::test {

enum class PEFormat { PE32, PE32Plus };

// A resource type or name: a numeric id, or a name string (ASCII, stored as
// UTF-16 like every resource name).
struct PEResourceKey {
  PEResourceKey() = default;
  PEResourceKey(unsigned id) : Id(id) {}  // NOLINT: implicit on purpose
  PEResourceKey(const char* name) : Name(name), IsName(true) {}  // NOLINT
  PEResourceKey(std::u16string name) : Name16(std::move(name)), IsName(true), IsWide(true) {}  // NOLINT

  std::u16string Units() const;
  unsigned Id = 0;
  std::string Name;
  std::u16string Name16;
  bool IsName = false;
  bool IsWide = false;
};

struct PEResource {
  PEResourceKey Type;
  PEResourceKey Name;
  std::uint16_t Language = 0;
  std::vector<std::uint8_t> Data;
};

// Where the builder put one resource (file offsets), so that tests can
// corrupt exactly the structure they mean to.
struct PEPlacedResource {
  PEResource Resource;
  std::uint32_t TypeTable = 0;      // the type level's table (the root)
  std::uint32_t TypeEntry = 0;      // the 8-byte entry in the root
  std::uint32_t NameTable = 0;
  std::uint32_t NameEntry = 0;
  std::uint32_t LanguageTable = 0;
  std::uint32_t LanguageEntry = 0;
  std::uint32_t DataEntry = 0;      // the 16-byte data entry
  std::uint32_t DataOffset = 0;     // the data themselves
  std::uint32_t TypeString = 0;     // name strings (0 for ids)
  std::uint32_t NameString = 0;
};

struct PEPlacedSection {
  std::string Name;
  std::uint32_t HeaderOffset = 0;   // its 40-byte section header
  std::uint32_t RawOffset = 0;      // pointer to raw data
  std::uint32_t RawSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::vector<PEPlacedResource> Resources;  // in directory order
};

struct PEImage {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t PEOffset = 0;       // the "PE\0\0" signature
  std::uint32_t SectionTable = 0;
  std::vector<PEPlacedSection> Sections;  // in section-table order

  // The section of that name (first match), or null.
  const PEPlacedSection* Section(const std::string& name) const;
  // The resource of the given keys in the section named ".rsrc", or null.
  const PEPlacedResource* Resource(const PEResourceKey& type, const PEResourceKey& name,
                                   std::uint16_t language) const;

  void Put16(std::uint32_t offset, std::uint16_t value);
  void Put32(std::uint32_t offset, std::uint32_t value);
  std::uint32_t Get32(std::uint32_t offset) const;
  // Appends `table` as the image's certificate table (an Authenticode
  // signature's place: past the last section, on an 8-byte boundary) and
  // points the certificate directory at it.
  void AppendCertificateTable(const std::vector<std::uint8_t>& table);
  // Writes the image to a file; false on failure.
  bool Save(const std::string& path) const;
};

class PEImageBuilder {
public:
  explicit PEImageBuilder(PEFormat format = PEFormat::PE32) : Format(format) {}

  // A section of plain bytes (".text", a decoy).
  PEImageBuilder& AddRawSection(std::string name, std::vector<std::uint8_t> bytes);
  // A section holding a resource tree. Entries are sorted as linkers sort
  // them: named before numeric, names by their units, ids and languages
  // ascending.
  PEImageBuilder& AddResourceSection(std::string name, std::vector<PEResource> resources);
  // Shorthand: adds a resource to the section named ".rsrc", creating it
  // (as the last section) on first use.
  PEImageBuilder& AddResource(PEResourceKey type, PEResourceKey name, std::uint16_t language,
                              std::vector<std::uint8_t> data);

  // Leaves room in the headers for `count` more section headers, as
  // linkers usually do.
  PEImageBuilder& ReserveSectionHeaders(unsigned count) {
    SpareSectionHeaders = count;
    return *this;
  }

  PEImage Build() const;

private:
  struct SectionSpec {
    std::string Name;
    bool IsResource = false;
    std::vector<std::uint8_t> Raw;
    std::vector<PEResource> Resources;
  };
  PEFormat Format;
  unsigned SpareSectionHeaders = 0;
  std::vector<SectionSpec> Sections;
};

// Bytes 0, 1, 2, ... (mod 251) of the given length: recognisable data.
std::vector<std::uint8_t> PatternBytes(std::size_t length, std::uint8_t seed = 0);

}  // namespace kura::test
