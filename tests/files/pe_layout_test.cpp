// The PE layout module on images built here: the headers found where the
// builder put them, every check at its boundary, and the resource records
// bounds-checked and stored back byte for byte.
#include "files/pe_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/pe_builder.h"

namespace {

using kura::test::PatternBytes;
using kura::test::PEFormat;
using kura::test::PEImage;
using kura::test::PEImageBuilder;
using Bytes = std::vector<std::uint8_t>;

// Builds one image with a raw code section, a section named ".rsrcx" and, through AddResource, a
// ".rsrc" holding a 300-byte resource. The near-miss name checks that only the exact name counts
// as the resource section.
PEImage ThreeSections(PEFormat format) {
  return PEImageBuilder(format)
      .AddRawSection(".text", PatternBytes(100, 1))
      .AddResourceSection(".rsrcx", {{16u, 1u, 0, PatternBytes(10, 2)}})
      .AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, PatternBytes(300, 3))
      .Build();
}

// Each parameterized test runs once per format, and the lambda names the instances so a failure
// shows which format broke.
class PELayoutFormats : public testing::TestWithParam<PEFormat> {};

INSTANTIATE_TEST_SUITE_P(Both, PELayoutFormats, testing::Values(PEFormat::PE32, PEFormat::PE32Plus),
                         [](const testing::TestParamInfo<PEFormat>& info) {
                           return info.param == PEFormat::PE32 ? "PE32" : "PE32Plus";
                         });

TEST_P(PELayoutFormats, FindsTheHeadersAndSectionsWhereTheyAre) {
  const PEImage image = ThreeSections(GetParam());
  pe::MemoryImage source(image.Bytes);
  // With ReaderMinimumHeadersSize, ReadHeaders also requires that many bytes after the signature
  // offset; the boundary cases below put it at 0xE4.
  const Expected<pe::Headers> headers = pe::ReadHeaders(source, pe::ReaderMinimumHeadersSize);
  ASSERT_TRUE(headers.IsOk());
  EXPECT_EQ(headers->SignatureOffset, image.PEOffset);
  // The file header follows the 4-byte signature, and the optional header follows the 20-byte file
  // header, which gives +4 and +24.
  EXPECT_EQ(headers->FileHeaderOffset, image.PEOffset + 4);
  EXPECT_EQ(headers->OptionalHeaderOffset, image.PEOffset + 24);
  EXPECT_EQ(headers->SectionTableOffset, image.SectionTable);
  ASSERT_EQ(headers->File.SectionCount, image.Sections.size());
  EXPECT_EQ(headers->File.SymbolTable, 0u);

  for (std::uint32_t i = 0; i < image.Sections.size(); ++i) {
    const auto& placed = image.Sections[i];
    SCOPED_TRACE(placed.Name);
    EXPECT_EQ(headers->SectionHeaderOffset(i), placed.HeaderOffset);
    const Expected<pe::SectionHeader> section = pe::ReadSectionHeader(source, *headers, i);
    ASSERT_TRUE(section.IsOk());
    EXPECT_EQ(section->VirtualAddress, placed.VirtualAddress);
    EXPECT_EQ(section->RawDataPointer, placed.RawOffset);
    EXPECT_EQ(section->RawDataSize, placed.RawSize);
    EXPECT_EQ(section->IsResourceSection(), placed.Name == ".rsrc");  // not ".rsrcx"
  }
  // An index past the section count is refused rather than read beyond the table.
  EXPECT_FALSE(pe::ReadSectionHeader(source, *headers, 0xFFFF).IsOk());

  const Expected<pe::OptionalHeader> optional = pe::ReadOptionalHeader(source, *headers);
  ASSERT_TRUE(optional.IsOk());
  const bool plus = GetParam() == PEFormat::PE32Plus;
  EXPECT_EQ(optional->PE32Plus, plus);
  EXPECT_EQ(optional->SectionAlignment, 0x1000u);
  EXPECT_EQ(optional->FileAlignment, 0x200u);
  EXPECT_EQ(optional->SizeOfHeaders, image.Sections[0].RawOffset);
  EXPECT_EQ(optional->DirectoryCount, 16u);
  // The directories follow the fixed part of the optional header, which is 96 bytes in PE32 and
  // 112 bytes in PE32+ because the PE32+ fields are wider.
  EXPECT_EQ(optional->DirectoriesOffset, image.PEOffset + 24 + (plus ? 112u : 96u));
  const Expected<pe::DataDirectory> resources = pe::ReadDataDirectory(source, *optional, pe::ResourceDirectoryIndex);
  ASSERT_TRUE(resources.IsOk());
  EXPECT_EQ(resources->Address, image.Section(".rsrc")->VirtualAddress);
  // Index 16 equals the directory count, so the first index past the end is refused.
  EXPECT_FALSE(pe::ReadDataDirectory(source, *optional, 16).IsOk());
}

TEST(PELayoutHeaders, EachCheckRefusesJustPastItsBoundary) {
  const PEImage good = ThreeSections(PEFormat::PE32);
  // Cut lengths are measured from where the builder placed the signature rather than from an
  // assumed offset.
  const std::uint32_t at = good.PEOffset;  // the signature
  // Each case pairs a cut length with the expected verdict. The pairs sit one byte either side of
  // a limit: 24 bytes for the signature plus file header, and 0xE4 bytes for the reader's minimum.
  struct Case {
    const char* what;
    std::size_t length;                // the image cut to this many bytes
    std::uint32_t minimum;             // ReadHeaders' minimum behind e_lfanew
    bool found;
  } cases[] = {
      {"a DOS header only", 64, 0, false},
      {"signature and file header exactly", at + 24, 0, true},
      {"one byte short of the file header", at + 23, 0, false},
      {"the reader's minimum exactly", at + 0xE4, pe::ReaderMinimumHeadersSize, true},
      {"one byte short of the reader's minimum", at + 0xE3, pe::ReaderMinimumHeadersSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copying only the prefix gives the reader a buffer that really ends at the cut, so any read
    // past it has to be refused.
    const Bytes cut(good.Bytes.begin(), good.Bytes.begin() + static_cast<std::ptrdiff_t>(c.length));
    pe::MemoryImage source(cut);
    const Expected<pe::Headers> headers = pe::ReadHeaders(source, c.minimum);
    EXPECT_EQ(headers.IsOk(), c.found);
    if (!headers.IsOk()) {
      // Whichever check fails, the reader reports the same Damaged status with the single not-a-PE
      // message.
      EXPECT_EQ(headers.GetStatus().GetCode(), StatusCode::Damaged);
      EXPECT_STREQ(headers.GetStatus().GetDetail(), pe::MessageNotPEImage);
    }
  }

  // Offsets near 2^32 would wrap if a header size were added to them, and 0x7FFFFFFF lies far past
  // the image; each of them must be refused.
  for (std::uint32_t signatureOffset : {0xFFFFFFF0u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {  // no wrap-around
    PEImage image = good;
    image.Put32(pe::DosNewHeaderField, signatureOffset);
    pe::MemoryImage source(image.Bytes);
    EXPECT_FALSE(pe::ReadHeaders(source).IsOk()) << signatureOffset;
  }
  PEImage badSignature = good;
  badSignature.Bytes[at + 2] = 1;  // "PE\1\0"
  pe::MemoryImage source(badSignature.Bytes);
  EXPECT_FALSE(pe::ReadHeaders(source).IsOk());
}

TEST(PELayoutHeaders, OptionalHeaderNeedsAKnownMagicAndRoomForItsDirectories) {
  // Offsets from the PE signature: the optional header's declared size, its
  // magic, and (PE32+) its directory count.
  constexpr std::uint32_t DeclaredSize = 4 + 16, Magic = 24, PlusCount = 24 + 108;
  // Each case edits a PE32+ image, and directories is the count ReadOptionalHeader should report.
  // That count is the smaller of the declared count and the number of whole 8-byte directories the
  // declared size holds. For example, a size of 112+24+7 leaves 31 bytes after the fixed part,
  // which holds 3 whole directories. A size of 112 holds none, and 111 cuts the count field
  // itself.
  struct Case {
    const char* what;
    void (*apply)(PEImage& image);
    bool found;
    std::uint32_t directories;  // when found
  } cases[] = {
      {"as built", [](PEImage&) {}, true, 16},
      {"declared size holds three directories and a bit",
       [](PEImage& i) { i.Put16(i.PEOffset + DeclaredSize, 112 + 3 * 8 + 7); }, true, 3},
      {"fewer declared than the size holds", [](PEImage& i) { i.Put32(i.PEOffset + PlusCount, 2); }, true, 2},
      {"declared size ends at the count", [](PEImage& i) { i.Put16(i.PEOffset + DeclaredSize, 112); }, true, 0},
      {"declared size cuts the count", [](PEImage& i) { i.Put16(i.PEOffset + DeclaredSize, 111); }, false, 0},
      // PE32 reads its count at 92, where a PE32+ header keeps the high half
      // of its heap reserve (0 here).
      {"the PE32 magic on a PE32+ header", [](PEImage& i) { i.Put16(i.PEOffset + Magic, 0x10B); }, true, 0},
      {"unknown magic", [](PEImage& i) { i.Put16(i.PEOffset + Magic, 0x107); }, false, 0},
      {"declared size past the image", [](PEImage& i) { i.Put16(i.PEOffset + DeclaredSize, 0xFFFF); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PEImage image = ThreeSections(PEFormat::PE32Plus);
    c.apply(image);
    pe::MemoryImage source(image.Bytes);
    const Expected<pe::Headers> headers = pe::ReadHeaders(source);
    // These edits touch only the optional header, so ReadHeaders still succeeds and only
    // ReadOptionalHeader's verdict differs.
    ASSERT_TRUE(headers.IsOk());
    const Expected<pe::OptionalHeader> read = pe::ReadOptionalHeader(source, *headers);
    ASSERT_EQ(read.IsOk(), c.found);
    if (c.found) {
      EXPECT_EQ(read->DirectoryCount, c.directories);
    } else {
      EXPECT_STREQ(read.GetStatus().GetDetail(), pe::MessageNotPEImage);
    }
  }
}

TEST(PELayoutResources, TablesNamesAndDataEntriesMustLieInsideTheirBytes) {
  // A 16-byte table with two id entries, a name string "AB", a data entry.
  Bytes b(16 + 2 * 8 + 6 + 16, 0);
  // The buffer holds the table at 0, entries at 16 and 24, the name at 32 and the data entry at
  // 38, ending at 54. The 12 patterned header bytes let HeaderBytes be checked to return them
  // unchanged.
  pe::ResourceTable{0, 2}.Store(b.data(), PatternBytes(12).data());
  // Entry 0 has id 7, and the high bit in its target marks a subdirectory at 0x20. Entry 1 carries
  // the high bit in its name word, naming the string at 32, and its plain target 38 points at the
  // data entry.
  pe::ResourceEntry{7, pe::ResourceEntryHighBit | 0x20}.Store(&b[16]);
  pe::ResourceEntry{pe::ResourceEntryHighBit | 32, 38}.Store(&b[24]);
  // The name is a 16-bit length of 2 followed by two little-endian UTF-16 code units.
  b[32] = 2;
  b[34] = 'A';
  b[36] = 'B';
  pe::ResourceDataEntry data;
  data.Address = 0x1234;
  data.Size = 99;
  data.CodePage = 932;
  // Pre-filling the data entry's bytes with 0xEE shows that Store writes the reserved word rather
  // than leaving old bytes in place.
  std::memset(&b[38], 0xEE, 16);
  data.Store(&b[38]);

  const Expected<pe::ResourceTableView> table = pe::ReadResourceTable(b, 0);
  ASSERT_TRUE(table.IsOk());
  ASSERT_EQ(table->EntryCount(), 2u);
  EXPECT_EQ(std::memcmp(table->HeaderBytes(), PatternBytes(12).data(), 12), 0);
  EXPECT_FALSE(table->Entry(0).HasName());
  EXPECT_EQ(table->Entry(0).NameOrId, 7u);
  EXPECT_TRUE(table->Entry(0).IsSubdirectory());
  EXPECT_EQ(table->Entry(0).TargetOffset(), 0x20u);
  EXPECT_TRUE(table->Entry(1).HasName());
  EXPECT_FALSE(table->Entry(1).IsSubdirectory());

  const Expected<pe::ResourceNameView> name = pe::ReadResourceName(b, table->Entry(1).NameOffset());
  ASSERT_TRUE(name.IsOk());
  EXPECT_TRUE(name->Equals(u"AB"));
  // Name comparison is exact: both letter case and length must match.
  EXPECT_FALSE(name->Equals(u"ab"));
  EXPECT_FALSE(name->Equals(u"ABC"));
  EXPECT_EQ(name->ToString(), u"AB");

  const Expected<pe::ResourceDataEntry> entry = pe::ReadResourceDataEntry(b, table->Entry(1).Target);
  ASSERT_TRUE(entry.IsOk());
  EXPECT_EQ(entry->Address, 0x1234u);
  EXPECT_EQ(entry->Size, 99u);
  EXPECT_EQ(entry->CodePage, 932u);
  EXPECT_EQ(b[38 + 12], 0);  // the reserved word is cleared

  // The same records cut by one byte, or placed past the end.
  const std::span<const std::uint8_t> all(b);
  // With 31 bytes the second entry, which ends at 32, is cut. The offset 54-15=39 leaves fewer
  // than 16 bytes for the table header. An offset near 2^64 would wrap when a size is added to it.
  EXPECT_FALSE(pe::ReadResourceTable(all.first(31), 0).IsOk());
  EXPECT_FALSE(pe::ReadResourceTable(all, b.size() - 15).IsOk());
  EXPECT_FALSE(pe::ReadResourceTable(all, 0xFFFFFFFFFFFFFFF8ull).IsOk());
  // The name at 32 needs 2 length bytes and 4 character bytes, so it ends at 38. A 37-byte buffer
  // cuts the characters, and a 33-byte buffer cuts even the length.
  EXPECT_FALSE(pe::ReadResourceName(all.first(37), 32).IsOk());
  EXPECT_FALSE(pe::ReadResourceName(all.first(33), 32).IsOk());
  // The data entry at 38 ends exactly at 54, so a 53-byte buffer refuses it and a 54-byte buffer
  // accepts it.
  EXPECT_FALSE(pe::ReadResourceDataEntry(all.first(53), 38).IsOk());
  EXPECT_TRUE(pe::ReadResourceDataEntry(all.first(54), 38).IsOk());
}

TEST(PELayoutRecords, SectionHeaderStoreKeepsTheOtherFields) {
  // Starting from a patterned header means that any field Store rewrote without being asked would
  // no longer match the pattern.
  Bytes b = PatternBytes(pe::SectionHeaderSize);
  pe::SectionHeader header = pe::SectionHeader::Parse(b.data());
  EXPECT_FALSE(header.IsResourceSection());
  std::memcpy(header.Name, pe::ResourceSectionName, pe::SectionNameSize);
  header.VirtualSize = 1;
  header.VirtualAddress = 2;
  header.RawDataSize = 3;
  header.RawDataPointer = 4;
  header.Store(b.data());
  const pe::SectionHeader again = pe::SectionHeader::Parse(b.data());
  EXPECT_TRUE(again.IsResourceSection());
  EXPECT_EQ(again.VirtualSize, 1u);
  EXPECT_EQ(again.VirtualAddress, 2u);
  EXPECT_EQ(again.RawDataSize, 3u);
  EXPECT_EQ(again.RawDataPointer, 4u);
  const Bytes pattern = PatternBytes(pe::SectionHeaderSize);
  EXPECT_TRUE(std::equal(b.begin() + 24, b.end(), pattern.begin() + 24));  // relocations .. characteristics
}

}  // namespace
