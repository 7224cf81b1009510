// The resource-section writer on PE images built here: every resource kept,
// the archive set, the image still read by the resource reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files/exe_image_file.h"
#include "files/memory_file.h"
#include "files/pe_resource_writer.h"
#include "support/pe_builder.h"

namespace {

using kura::test::PatternBytes;
using kura::test::PEFormat;
using kura::test::PEImage;
using kura::test::PEImageBuilder;
using kura::test::PEResource;
using Bytes = std::vector<std::uint8_t>;

// The archive lives under a named type and a named name. A numeric type with the same name is a
// different resource, which a test below relies on.
const EPEResourceKey ArchiveType = EPEResourceKey::FromName(u"RT_RCDATA");
const EPEResourceKey ArchiveName = EPEResourceKey::FromName(u"IDR_ARCHIVE");

// The stub resources mix id types, two ids under one type, one id in two languages, and a string
// type and name, so the writer must keep the ordering, the languages and both key kinds intact.
std::vector<PEResource> StubResources() {
  return {
      {14u, 128u, 0x0411, PatternBytes(20, 1)},            // group icon
      {3u, 1u, 0x0411, PatternBytes(3000, 2)},             // icon image
      {5u, 102u, 0x0411, PatternBytes(300, 3)},            // dialog
      {5u, 100u, 0x0411, PatternBytes(200, 4)},
      {16u, 1u, 0x0411, PatternBytes(700, 5)},             // version block
      {24u, 1u, 0x0409, PatternBytes(400, 6)},             // manifest
      {24u, 1u, 0x0411, PatternBytes(401, 7)},             // a second language
      {"HTML", "about", 0, PatternBytes(33, 8)},            // named type and name
  };
}

// Loads an image through the resource reader and returns the bytes of one resource. Each failing
// step returns its own one-byte marker: 0xED when writing fails, 0xEE when the PE image is not
// accepted, and 0xEF when the resource is missing. A mismatch therefore shows where the lookup
// stopped.
Bytes ReadResource(const Bytes& image, EXEResourceKey type, EXEResourceKey name, std::uint16_t language) {
  EMemoryFile file;
  file.Create(static_cast<std::uint32_t>(image.size()));
  if (file.Write(image.data(), static_cast<std::uint32_t>(image.size())) != image.size()) return Bytes{0xED};
  file.Seek(0, seekBegin);
  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file) != nullptr) return Bytes{0xEE};
  if (reader.OpenResource(type, name, language) != nullptr) return Bytes{0xEF};
  // The buffer is sized to the reported length and then trimmed to the count Read returns, so a
  // short read shows up as a shorter vector.
  Bytes data(reader.GetLength());
  data.resize(reader.Read(data.data(), static_cast<std::uint32_t>(data.size())));
  return data;
}

// Parses the stub, sets the archive under language 0x0411 and writes the image. When message is
// given, it receives Parse's error if parsing failed and Write's result otherwise. A parse failure
// returns an empty vector.
Bytes Patch(const Bytes& stub, const Bytes& archive, const char** message = nullptr) {
  EPEResourceWriter writer;
  const char* parsed = writer.Parse(stub.data(), stub.size());
  if (message) *message = parsed;
  if (parsed) return {};
  writer.SetResource(ArchiveType, ArchiveName, 0x0411, archive);
  Bytes out;
  const char* written = writer.Write(&out);
  if (message) *message = written;
  return out;
}

struct Layout {
  const char* Label;
  PEFormat Format;
  bool RelocAfterResources;  // the mingw layout: .rsrc, then .reloc
  bool WithResources;
};

class WriterLayouts : public ::testing::TestWithParam<Layout> {};

// ReserveSectionHeaders(1) leaves space in the header table for one more entry, which the writer
// needs when it appends a section (see RefusesToAppendWithoutRoomForTheSectionHeader).
PEImage BuildStub(const Layout& layout) {
  PEImageBuilder builder(layout.Format);
  builder.ReserveSectionHeaders(1);
  builder.AddRawSection(".text", PatternBytes(1000, 9));
  if (layout.WithResources) builder.AddResourceSection(".rsrc", StubResources());
  if (layout.RelocAfterResources) builder.AddRawSection(".reloc", PatternBytes(64, 10));
  return builder.Build();
}

TEST_P(WriterLayouts, KeepsEveryResourceAndAddsTheArchive) {
  const PEImage stub = BuildStub(GetParam());
  const Bytes archive = PatternBytes(70000, 11);
  const char* message = "";
  const Bytes out = Patch(stub.Bytes, archive, &message);
  // message starts out non-null, so this assertion proves that Patch overwrote it with nullptr.
  ASSERT_EQ(message, nullptr) << message;

  // The lookup with language 0 also finds the archive, which was set under 0x0411.
  EXPECT_EQ(ReadResource(out, "RT_RCDATA", "IDR_ARCHIVE", 0), archive);
  EXPECT_EQ(ReadResource(out, "RT_RCDATA", "IDR_ARCHIVE", 0x0411), archive);
  if (GetParam().WithResources) {
    for (const PEResource& r : StubResources()) {
      // Test resources give each key either as an id or as a string, and each key is turned into
      // the reader's matching key form.
      const EXEResourceKey type = r.Type.IsName ? EXEResourceKey(r.Type.Name.c_str()) : EXEResourceKey(r.Type.Id);
      const EXEResourceKey name = r.Name.IsName ? EXEResourceKey(r.Name.Name.c_str()) : EXEResourceKey(r.Name.Id);
      EXPECT_EQ(ReadResource(out, type, name, r.Language), r.Data) << r.Type.Id << "/" << r.Name.Id;
    }
  }
  // The code section's bytes and place are untouched.
  const auto* text = stub.Section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(std::equal(stub.Bytes.begin() + text->RawOffset, stub.Bytes.begin() + text->RawOffset + text->RawSize,
                         out.begin() + text->RawOffset));

  // The written image parses again to the same tree, and writes the same bytes.
  EPEResourceWriter again;
  ASSERT_EQ(again.Parse(out.data(), out.size()), nullptr);
  // After a second parse, the written image needs no further section, and rewriting it gives
  // identical bytes.
  EXPECT_FALSE(again.WillAppendSection());
  Bytes second;
  ASSERT_EQ(again.Write(&second), nullptr);
  EXPECT_EQ(second, out);
}

TEST_P(WriterLayouts, HeadersAgreeWithTheNewSection) {
  const PEImage stub = BuildStub(GetParam());
  const Bytes out = Patch(stub.Bytes, PatternBytes(5000, 12));
  ASSERT_FALSE(out.empty());
  // Reads a little-endian 32-bit value from the output.
  auto get32 = [&](std::size_t at) { return std::uint32_t(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | out[at + 3] << 24); };
  const std::uint32_t fileHeader = stub.PEOffset + 4, optional = fileHeader + 20;
  const bool plus = GetParam().Format == PEFormat::PE32Plus;
  const std::uint32_t sections = out[fileHeader + 2] | out[fileHeader + 3] << 8;
  // NumberOfSections sits 2 bytes into the file header. Section headers are 40 bytes each, so the
  // last header, where the new resource section should sit, is at table + 40*(count-1).
  const std::uint32_t last = stub.SectionTable + 40 * (sections - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[last]), 5), ".rsrc");
  const std::uint32_t va = get32(last + 12), vsize = get32(last + 8), raw = get32(last + 20), rawSize = get32(last + 16);
  const std::uint32_t directories = optional + (plus ? 112 : 96);
  // Each data directory is 8 bytes, so the resource directory, index 2, starts at +16. Its address
  // and size must match the new section's address and virtual size.
  EXPECT_EQ(get32(directories + 16), va);
  EXPECT_EQ(get32(directories + 20), vsize);
  // For example, va 0x5000 with vsize 0x1234 ends at 0x6234, which rounds up to 0x7000.
  EXPECT_EQ(get32(optional + 56), (va + vsize + 0xFFF) / 0x1000 * 0x1000);  // SizeOfImage
  // The new section's data offset and size are both multiples of 0x200, and its data ends the
  // file.
  EXPECT_EQ(raw % 0x200, 0u);
  EXPECT_EQ(rawSize % 0x200, 0u);
  EXPECT_EQ(raw + rawSize, out.size());
  // The stored checksum must equal the checksum computed with its own field skipped, and it must
  // not be left at zero.
  EXPECT_EQ(get32(optional + 64), PEImageChecksum(out.data(), out.size(), optional + 64));
  EXPECT_NE(get32(optional + 64), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterLayouts,
    ::testing::Values(Layout{"PE32_last", PEFormat::PE32, false, true}, Layout{"PE32Plus_last", PEFormat::PE32Plus, false, true},
                      Layout{"PE32_reloc_after", PEFormat::PE32, true, true},
                      Layout{"PE32Plus_reloc_after", PEFormat::PE32Plus, true, true},
                      Layout{"PE32Plus_no_resources", PEFormat::PE32Plus, false, false}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.Label); });

// The archive exists in two languages. The 0x0409 copy receives the new data even though
// SetResource names 0x0411. The numeric-type resource with the same name keeps its data.
TEST(PEResourceWriter, ReplacesAnExistingArchiveKeepingItsLanguage) {
  PEImageBuilder builder(PEFormat::PE32);
  builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 0x0409, PatternBytes(100, 1));
  builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 0x0411, PatternBytes(100, 2));
  builder.AddResource(10u, "IDR_ARCHIVE", 0x0411, PatternBytes(10, 3));  // numeric RCDATA: not ours
  const Bytes archive = PatternBytes(999, 4);
  const Bytes out = Patch(builder.Build().Bytes, archive);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(ReadResource(out, "RT_RCDATA", "IDR_ARCHIVE", 0x0409), archive);
  EXPECT_EQ(ReadResource(out, "RT_RCDATA", "IDR_ARCHIVE", 0x0411), Bytes{0xEF});  // the stale copy is gone
  EXPECT_EQ(ReadResource(out, 10u, "IDR_ARCHIVE", 0), PatternBytes(10, 3));
}

TEST(PEResourceWriter, DirectoryEntriesInLoaderOrder) {
  PEImageBuilder builder(PEFormat::PE32Plus);
  // Named types are added in mixed case and scrambled order, and the ids are also added out of
  // order.
  for (const char* type : {"b", "A", "ZZ", "a_"}) builder.AddResource(type, 1u, 0, PatternBytes(4));
  for (unsigned type : {24u, 3u, 16u}) builder.AddResource(type, 1u, 0, PatternBytes(4));
  EPEResourceWriter writer;
  const PEImage stub = builder.Build();
  ASSERT_EQ(writer.Parse(stub.Bytes.data(), stub.Bytes.size()), nullptr);
  writer.SetResource(ArchiveType, ArchiveName, 0x0411, PatternBytes(8));
  std::vector<std::u16string> names;
  std::vector<unsigned> ids;
  for (const auto& t : writer.GetTypes()) {
    if (t.Key.IsName) {
      EXPECT_TRUE(ids.empty()) << "a named entry after an id";
      names.push_back(t.Key.Name);
    } else {
      ids.push_back(t.Key.Id);
    }
  }
  // Names come before ids. The names are ordered without regard to case, which puts "a_" after "A"
  // and "RT_RCDATA" before "ZZ", and the ids ascend.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a_", u"b", u"RT_RCDATA", u"ZZ"}));
  EXPECT_EQ(ids, (std::vector<unsigned>{3, 16, 24}));

  // The bytes written carry the same order.
  Bytes out;
  ASSERT_EQ(writer.Write(&out), nullptr);
  EPEResourceWriter reread;
  ASSERT_EQ(reread.Parse(out.data(), out.size()), nullptr);
  ASSERT_EQ(reread.GetTypes().size(), writer.GetTypes().size());
  for (std::size_t i = 0; i < reread.GetTypes().size(); ++i)
    EXPECT_TRUE(reread.GetTypes()[i].Key == writer.GetTypes()[i].Key);
}

TEST(PEResourceWriter, KeepsOverlayAndMovesTheSymbolPointer) {
  PEImage stub = PEImageBuilder(PEFormat::PE32).AddRawSection(".text", PatternBytes(10)).AddResource(16u, 1u, 0, PatternBytes(50)).Build();
  const Bytes overlay = {'S', 'Y', 'M', 'S', 1, 2, 3};
  const std::uint32_t overlayAt = static_cast<std::uint32_t>(stub.Bytes.size());
  stub.Bytes.insert(stub.Bytes.end(), overlay.begin(), overlay.end());
  // This overlay pointer is PointerToSymbolTable, 8 bytes into the file header. It must be moved
  // along with the overlay to the overlay's new place at the end of the output.
  stub.Put32(stub.PEOffset + 4 + 8, overlayAt);  // PointerToSymbolTable
  const Bytes out = Patch(stub.Bytes, PatternBytes(3000));
  ASSERT_GT(out.size(), overlay.size());
  EXPECT_TRUE(std::equal(overlay.begin(), overlay.end(), out.end() - static_cast<std::ptrdiff_t>(overlay.size())));
  const std::size_t pointer = stub.PEOffset + 4 + 8;
  const std::uint32_t moved = out[pointer] | out[pointer + 1] << 8 | out[pointer + 2] << 16 | out[pointer + 3] << 24;
  EXPECT_EQ(moved, out.size() - overlay.size());
}

TEST(PEResourceWriter, RefusesWhatItCannotRewrite) {
  const PEImage good = PEImageBuilder(PEFormat::PE32Plus).AddRawSection(".text", PatternBytes(10)).AddResource(16u, 1u, 0, PatternBytes(50)).Build();
  const auto* rsrc = good.Section(".rsrc");
  const auto* version = good.Resource(16u, 1u, 0);
  ASSERT_TRUE(rsrc && version);
  // Data directories are 8 bytes each, an address followed by a size, so the certificate table,
  // index 4, is at directories+32. Field offsets used by the cases: SizeOfRawData is at 16 within
  // a section header, FileAlignment at optional+36, and SizeOfHeaders at optional+60.
  const std::uint32_t optional = good.PEOffset + 24, directories = optional + 112;
  struct Case {
    const char* label;
    std::function<void(PEImage&)> damage;
  } cases[] = {
      {"no MZ", [](PEImage& i) { i.Bytes[0] = 'X'; }},
      {"short", [](PEImage& i) { i.Bytes.resize(40); }},
      {"PE offset past the end", [](PEImage& i) { i.Put32(0x3C, 0x7FFFFFF0); }},
      {"no PE signature", [&](PEImage& i) { i.Bytes[good.PEOffset + 1] = 'X'; }},
      {"unknown optional magic", [&](PEImage& i) { i.Put16(optional, 0x107); }},
      {"certificate table inside the sections", [&](PEImage& i) { i.Put32(directories + 4 * 8 + 4, 0x100); }},
      {"certificate table past the end", [&](PEImage& i) {
         // This places the certificate table at the file's end with a nonzero size, so it runs
         // past the end.
         i.Put32(directories + 4 * 8, static_cast<std::uint32_t>(i.Bytes.size()));
         i.Put32(directories + 4 * 8 + 4, 0x100);
       }},
      {"file alignment not a power of two", [&](PEImage& i) { i.Put32(optional + 36, 0x300); }},
      {"section data past the end", [&](PEImage& i) { i.Put32(rsrc->HeaderOffset + 16, 0x100000); }},
      {"data entry outside the section", [&](PEImage& i) { i.Put32(version->DataEntry + 4, 0x100000); }},
      {"directory table outside the section", [&](PEImage& i) { i.Put32(version->TypeEntry + 4, 0x80000000u | 0xFFF0); }},
      {"resource directory not at .rsrc", [&](PEImage& i) { i.Put32(directories + 16, 0x1000); }},
      {"second .rsrc", [&](PEImage& i) { std::copy_n(i.Bytes.begin() + rsrc->HeaderOffset, 8, i.Bytes.begin() + good.SectionTable); }},
      // Found by fuzzing: moved with the overlay it wrapped into the sections.
      {"symbol table past the end", [&](PEImage& i) { i.Put32(good.PEOffset + 4 + 8, 0xFFFFFFFF); }},
      {"headers reaching into the sections' data", [&](PEImage& i) { i.Put32(optional + 60, rsrc->RawOffset + 0x200); }},
  };
  // Each case damages one field of a good copy, and Patch must then return a message and no bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PEImage image = good;
    c.damage(image);
    const char* message = nullptr;
    const Bytes out = Patch(image.Bytes, PatternBytes(10), &message);
    EXPECT_NE(message, nullptr);
    EXPECT_TRUE(out.empty());
  }
}

// A signed image is written only without its signature, which would no
// longer match; the bytes after the certificate table stay.
TEST(PEResourceWriter, SignedImagesLoseTheirSignatureOnlyWhenAsked) {
  // Both formats are run because the certificate directory sits at a different offset in each.
  for (PEFormat format : {PEFormat::PE32, PEFormat::PE32Plus}) {
    SCOPED_TRACE(format == PEFormat::PE32 ? "PE32" : "PE32+");
    PEImage unsigned_ = PEImageBuilder(format).AddRawSection(".text", PatternBytes(10)).AddResourceSection(".rsrc", StubResources()).Build();
    PEImage signed_ = unsigned_;
    const Bytes certificates(1000, 0xA5);
    signed_.AppendCertificateTable(certificates);
    // This is the certificate table entry: the fixed optional header, then index 4 at 8 bytes per
    // directory.
    const std::uint32_t directory = signed_.PEOffset + 24 + (format == PEFormat::PE32 ? 96 : 112) + 4 * 8;

    EPEResourceWriter writer;
    ASSERT_EQ(writer.Parse(signed_.Bytes.data(), signed_.Bytes.size()), nullptr);
    EXPECT_TRUE(writer.IsSigned());
    writer.SetResource(ArchiveType, ArchiveName, 0x0411, PatternBytes(10));
    Bytes out;
    const char* refused = writer.Write(&out);
    ASSERT_NE(refused, nullptr);
    // The refusal message must name the signature as the reason.
    EXPECT_NE(std::string(refused).find("signed"), std::string::npos) << refused;
    EXPECT_TRUE(out.empty());

    // Once the signature is dropped, the same parsed writer succeeds, and out is reused.
    writer.DropSignature();
    ASSERT_EQ(writer.Write(&out), nullptr);
    // As from the unsigned image: same bytes but the checksum.
    EPEResourceWriter plain;
    ASSERT_EQ(plain.Parse(unsigned_.Bytes.data(), unsigned_.Bytes.size()), nullptr);
    EXPECT_FALSE(plain.IsSigned());
    plain.SetResource(ArchiveType, ArchiveName, 0x0411, PatternBytes(10));
    Bytes expected;
    ASSERT_EQ(plain.Write(&expected), nullptr);
    ASSERT_GE(out.size(), directory + 8);
    // The low bytes of the certificate entry's address and size must both be zero.
    EXPECT_EQ(out[directory] | out[directory + 4], 0);
    EXPECT_EQ(std::search(out.begin(), out.end(), certificates.begin(), certificates.end()), out.end());
    ASSERT_EQ(out.size(), expected.size());
    const auto differs = std::mismatch(out.begin(), out.end(), expected.begin());
    EXPECT_EQ(differs.first - out.begin(), static_cast<std::ptrdiff_t>(out.size()));
  }
}

// A new section needs a header slot; the headers are not moved to make one.
TEST(PEResourceWriter, RefusesToAppendWithoutRoomForTheSectionHeader) {
  const PEImage stub = PEImageBuilder(PEFormat::PE32Plus)
                           .AddRawSection(".text", PatternBytes(10))
                           .AddResource(16u, 1u, 0, PatternBytes(50))
                           .AddRawSection(".reloc", PatternBytes(10))
                           .Build();
  // Three sections plus a new one need four 40-byte headers, which would run into the first
  // section's data, so there is no free slot.
  ASSERT_EQ(stub.SectionTable + 4 * 40 > stub.Section(".text")->RawOffset, true);
  const char* message = nullptr;
  EXPECT_TRUE(Patch(stub.Bytes, PatternBytes(10), &message).empty());
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message).find("no room"), std::string::npos) << message;
}

// Headers that claim more than an image can hold: the new section's
// address would wrap past 32 bits to 0 (found by fuzzing: the image written
// then put yet another section on every rewrite).
TEST(PEResourceWriter, RefusesToAppendPastTheLargestImage) {
  PEImage stub = PEImageBuilder(PEFormat::PE32).AddRawSection(".text", PatternBytes(10)).Build();
  // SizeOfHeaders is at 60 in the optional header; a huge value here makes the appended section's
  // address overflow.
  const std::uint32_t sizeOfHeaders = stub.PEOffset + 24 + 60;
  stub.Put32(sizeOfHeaders, 0xFFFFFFFF);
  const char* message = nullptr;
  EXPECT_TRUE(Patch(stub.Bytes, PatternBytes(10), &message).empty());
  EXPECT_NE(message, nullptr);
}

// Headers larger than the file, and no section data: the appended
// section's data would start under its own header (found by fuzzing).
TEST(PEResourceWriter, RefusesToAppendOverItsOwnSectionHeader) {
  PEImage stub =
      PEImageBuilder(PEFormat::PE32Plus).AddRawSection(".a", {}).AddRawSection(".b", {}).AddRawSection(".c", {}).Build();
  // Offset 16 in each section header is SizeOfRawData, so zeroing it leaves the sections without
  // data. The file is then cut right after the table.
  for (int i = 0; i < 3; ++i) stub.Put32(stub.SectionTable + 40 * i + 16, 0);  // no data
  stub.Bytes.resize(stub.SectionTable + 3 * 40);
  // Sets SizeOfHeaders far past the file.
  stub.Put32(stub.PEOffset + 24 + 60, 0x2000000);
  // A fourth header would end past the file length rounded up to 0x200, so a section appended at
  // that rounded end would start inside its own header.
  ASSERT_GT(stub.SectionTable + 4 * 40, (stub.Bytes.size() + 0x1FF) / 0x200 * 0x200);
  const char* message = nullptr;
  const Bytes out = Patch(stub.Bytes, PatternBytes(10), &message);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(message, nullptr);
}

// The standard algorithm on a hand-checked case: words 0x0201 and 0x0403,
// the checksum field skipped, an odd last byte, plus the length.
TEST(PEResourceWriter, ChecksumFoldsCarriesAndSkipsItsField) {
  // The field offset is 2 and the field is 4 bytes long, so 0xBBAA and 0xDDCC are left out of the
  // sum.
  const std::uint8_t bytes[] = {0x01, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0xFF, 0x03};
  // 0x0201 + 0xFFFF = 0x10200 -> folded 0x0201; + 0x0003 = 0x0204; + 9 bytes.
  EXPECT_EQ(PEImageChecksum(bytes, sizeof bytes, 2), 0x0204u + 9u);
}

}  // namespace
