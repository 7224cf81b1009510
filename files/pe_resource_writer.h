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
#include <string>
#include <vector>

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
    std::uint8_t TableHeader[12] = {};  // characteristics, time stamp, version
    std::vector<Language> Languages;
  };
  struct Type {
    EPEResourceKey Key;
    std::uint8_t TableHeader[12] = {};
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
  bool IsPE32Plus() const { return PE32Plus; }
  // Whether Write puts the tree into a new section at the end.
  bool WillAppendSection() const;

private:
  struct Section {
    std::uint32_t HeaderOffset = 0;
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t RawSize = 0;
    std::uint32_t RawOffset = 0;
    bool IsResource = false;
  };

  const char* ParseHeaders();
  const char* ParseTree(const Section& resource);
  std::vector<std::uint8_t> BuildTree(std::uint32_t virtualAddress) const;
  std::uint32_t RawEnd() const;

  std::vector<std::uint8_t> Image;
  bool PE32Plus = false;
  std::uint32_t FileHeader = 0;
  std::uint32_t OptionalHeader = 0;
  std::uint32_t SectionTable = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t DataDirectories = 0;
  std::uint32_t DataDirectoryCount = 0;
  std::vector<Section> Sections;
  int ResourceSection = -1;  // index into Sections, -1 when the image has none
  std::uint8_t RootHeader[12] = {};
  std::vector<Type> Types;
};
