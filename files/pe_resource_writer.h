// Rewrites the resource section of a Windows PE image (PE32 or PE32+): the
// image's resource tree is read completely, resources are set or replaced,
// and a new image is written whose other bytes keep their meaning.
//
// The rebuilt section keeps the place of the old one when it is the image's
// last section; otherwise a new ".rsrc" section is appended at the end and
// the old one stays mapped under the name ".oldrsrc" (its bytes are left as
// they were, nothing refers to them any more). Bytes after the last section
// (a COFF symbol table, say) are carried behind the new section, and the
// symbol-table pointer follows them. A signed image is refused: the
// certificate would no longer match, and a file that fails its signature
// check is worse than an unsigned one — sign the result instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/status.h"
#include "files/pe_layout.h"

// A resource type, name or language key: a numeric id or a name string.
struct EPEResourceKey {
  bool IsName = false;
  std::uint16_t Id = 0;
  std::u16string Name;

  static EPEResourceKey FromId(std::uint16_t id);
  static EPEResourceKey FromName(std::u16string name);
  bool operator==(const EPEResourceKey& other) const;
};

// Directory order as the loader expects it: named entries first, by their
// names with ASCII letters folded to upper case, then ids ascending.
bool PEResourceKeyBefore(const EPEResourceKey& a, const EPEResourceKey& b);

// The standard PE checksum of `size` bytes: 16-bit words summed with their
// carries folded back, the 4-byte checksum field at `checksumOffset` taken
// as 0, plus the file length.
std::uint32_t PEImageChecksum(const std::uint8_t* image, std::size_t size, std::size_t checksumOffset);

class EPEResourceWriter {
public:
  struct Language {
    std::uint16_t Id = 0;
    std::uint32_t CodePage = 0;
    std::vector<std::uint8_t> Data;
  };
  struct Name {
    EPEResourceKey Key;
    std::uint8_t TableHeader[pe::ResourceTableHeaderSize] = {};  // characteristics, time stamp, version
    std::vector<Language> Languages;
  };
  struct Type {
    EPEResourceKey Key;
    std::uint8_t TableHeader[pe::ResourceTableHeaderSize] = {};
    std::vector<Name> Names;
  };

  // Reads the image's headers and its whole resource tree. Null on success,
  // else a message naming what is wrong. The image bytes are copied.
  const char* Parse(const std::uint8_t* image, std::size_t size);

  // Makes `data` the only language of resource (type, name): the language
  // the resource already has, if it exists, else `newLanguage`.
  void SetResource(const EPEResourceKey& type, const EPEResourceKey& name, std::uint16_t newLanguage,
                   std::vector<std::uint8_t> data);

  // The new image. Null on success, else a message (and *out is untouched).
  const char* Write(std::vector<std::uint8_t>* out) const;

  // The resource tree, in directory order.
  const std::vector<Type>& GetTypes() const { return Types; }
  bool IsPE32Plus() const { return Optional.PE32Plus; }
  // Whether Write puts the tree into a new section at the end.
  bool WillAppendSection() const;

private:
  // A section header and where it lies.
  struct Section : pe::SectionHeader {
    std::uint32_t HeaderOffset = 0;
  };

  // Headers, directories and section table; the failure's detail is the message.
  Status ParseHeaders();
  // The whole resource tree into Types; the failure's detail is the message.
  Status ParseTree(const Section& resource);
  // The section's raw bytes inside Image (none when it has none).
  std::span<const std::uint8_t> SectionBytes(const Section& section) const;
  // The section's new bytes, for a section at `virtualAddress`.
  std::vector<std::uint8_t> BuildTree(std::uint32_t virtualAddress) const;
  // The end of the last section's file bytes.
  std::uint32_t RawEnd() const;

  std::vector<std::uint8_t> Image;
  pe::Headers Headers;
  pe::OptionalHeader Optional;
  std::vector<Section> Sections;
  int ResourceSection = -1;  // index into Sections, -1 when the image has none
  std::uint8_t RootHeader[pe::ResourceTableHeaderSize] = {};
  std::vector<Type> Types;
};
