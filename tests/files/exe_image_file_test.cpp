/*
 * Tests the PE resource reader EXEImageFileObject against images built in memory. Each test builds
 * bytes with PEImageBuilder, wraps them in an EMemoryFile, opens the image with OpenPEImageFile,
 * and then looks up a resource with OpenResource. A successful lookup turns the reader into a
 * read-only window over that resource's bytes. Read, Seek and GetLength then act on the window,
 * while the memory file is kept positioned at the window's offset. Malformed headers are expected
 * to fail at open with exeMessageNotPEImage, while damage inside the directory tree is expected to
 * surface only at lookup, each kind with its own message.
 */
#include "files/exe_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "support/pe_builder.h"

namespace {

using kura::test::PatternBytes;
using kura::test::PEFormat;
using kura::test::PEImage;
using kura::test::PEImageBuilder;

// The standard fixture: a named type "RT_RCDATA" beside the numeric
// RT_RCDATA (10) holding the same name, several languages, a version
// resource, and a decoy section ".rsrcx" before ".rsrc" with a tree of its
// own.
const std::vector<std::uint8_t> Archive = PatternBytes(5000, 1);
// Each payload differs in size and in its PatternBytes argument, so a lookup that lands on the
// wrong resource fails both the length check and the byte comparison.
const std::vector<std::uint8_t> NumericArchive = PatternBytes(300, 2);
const std::vector<std::uint8_t> English = PatternBytes(40, 3);
const std::vector<std::uint8_t> Japanese = PatternBytes(50, 4);
const std::vector<std::uint8_t> Version = PatternBytes(92, 5);
const std::vector<std::uint8_t> Decoy = PatternBytes(77, 6);

// Builds the fixture in either PE format. The decoy section is added before the main tree, so the
// reader must pick the section by its full name ".rsrc" rather than by order; the "no .rsrc (only
// .rsrcx)" rejection case checks the same rule. The language-0 case expects the 1033 data even
// though 1041 is added first, so "first" means the first entry in the directory the builder
// writes, not the order of these calls.
PEImage StandardImage(PEFormat format) {
  PEImageBuilder builder(format);
  builder.AddRawSection(".text", std::vector<std::uint8_t>(64, 0xC3));
  builder.AddResourceSection(".rsrcx", {{"RT_RCDATA", "IDR_ARCHIVE", 1041, Decoy}});
  builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, Archive);
  builder.AddResource(10u, "IDR_ARCHIVE", 1041, NumericArchive);
  builder.AddResource(10u, 1u, 1041, Japanese);
  builder.AddResource(10u, 1u, 1033, English);
  builder.AddResource(16u, 1u, 1033, Version);
  return builder.Build();
}

// An image held in a memory file, and the reader over it.
struct OpenImage {
  // Create(0) starts an empty writable memory file. The write is skipped for empty input. The seek
  // back to 0 is needed because the write leaves the position at the end, where the reader would
  // find no headers.
  explicit OpenImage(const std::vector<std::uint8_t>& bytes) {
    File.Create(0);
    if (!bytes.empty()) File.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    File.Seek(0, seekBegin);
  }
  // Returns null on success or one of the exeMessage strings; the tests compare the result with
  // null or with STREQ.
  const char* Open() { return Reader.OpenPEImageFile(&File); }

  // Declared before Reader, so it is constructed first and destroyed last; the reader keeps using
  // it after Open.
  EMemoryFile File;
  EXEImageFileObject Reader;
};

// Reads up to max bytes (1 MiB by default) in a single call and trims the vector to the count Read
// returns. The result is exactly what the window yields from its current position; the 5,000-byte
// archive fits easily.
std::vector<std::uint8_t> ReadAll(OSLFileObject& file, std::uint32_t max = 1 << 20) {
  std::vector<std::uint8_t> bytes(max);
  bytes.resize(file.Read(bytes.data(), max));
  return bytes;
}

class ExeImageFormats : public testing::TestWithParam<PEFormat> {};

// Runs each TEST_P once for PE32 and once for PE32Plus, naming each instance after its format.
INSTANTIATE_TEST_SUITE_P(Both, ExeImageFormats, testing::Values(PEFormat::PE32, PEFormat::PE32Plus),
                         [](const testing::TestParamInfo<PEFormat>& info) {
                           return info.param == PEFormat::PE32 ? "PE32" : "PE32Plus";
                         });

TEST_P(ExeImageFormats, FindsResourcesByTypeNameAndLanguage) {
  const PEImage image = StandardImage(GetParam());
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  // data and message exclude each other: a non-null data pointer means success with those bytes
  // expected, otherwise the returned message must equal message. EXEResourceKey accepts both
  // strings and integers, and the reinterpret_cast case passes small integers disguised as
  // pointers, as MAKEINTRESOURCE does.
  struct Case {
    const char* what;
    EXEResourceKey type, name;
    std::uint16_t language;
    const std::vector<std::uint8_t>* data;  // null when a message is expected
    const char* message;
  } cases[] = {
      {"named type", "RT_RCDATA", "IDR_ARCHIVE", 0, &Archive, nullptr},
      {"named type, its language", "RT_RCDATA", "IDR_ARCHIVE", 1041, &Archive, nullptr},
      {"numeric type, named name", 10, "IDR_ARCHIVE", 0, &NumericArchive, nullptr},
      {"language 0 takes the first", 10, 1, 0, &English, nullptr},
      {"a given language", 10, 1, 1041, &Japanese, nullptr},
      {"MAKEINTRESOURCE style ids", reinterpret_cast<const char*>(16), reinterpret_cast<const char*>(1), 0,
       &Version, nullptr},
      {"missing language", "RT_RCDATA", "IDR_ARCHIVE", 1033, nullptr, exeMessageLanguageNotFound},
      {"missing language under ids", 10, 1, 2052, nullptr, exeMessageLanguageNotFound},
      {"type names are case-sensitive", "rt_rcdata", "IDR_ARCHIVE", 0, nullptr, exeMessageTypeNotFound},
      {"missing numeric type", 11, 1, 0, nullptr, exeMessageTypeNotFound},
      {"a text never matches an id", "10", 1, 0, nullptr, exeMessageTypeNotFound},
      {"missing name", "RT_RCDATA", "IDR_ARCHIV", 0, nullptr, exeMessageNameNotFound},
      {"longer name", "RT_RCDATA", "IDR_ARCHIVEX", 0, nullptr, exeMessageNameNotFound},
      {"an id never matches a name", "RT_RCDATA", 1, 0, nullptr, exeMessageNameNotFound},
  };
  // One opened reader serves every case, so each successful OpenResource replaces the window left
  // by the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* message = open.Reader.OpenResource(c.type, c.name, c.language);
    if (!c.data) {
      EXPECT_STREQ(message, c.message);
      continue;
    }
    ASSERT_EQ(message, nullptr) << message;
    // A successful lookup must leave a window exactly the resource's size, positioned at its
    // start.
    EXPECT_EQ(open.Reader.GetLength(), c.data->size());
    EXPECT_EQ(open.Reader.GetPosition(), 0u);
    EXPECT_EQ(ReadAll(open.Reader), *c.data);
  }
}

// A signed patch: the certificate table lies past the last section, where
// the reader never looks.
TEST_P(ExeImageFormats, ReadsSignedImages) {
  PEImage image = StandardImage(GetParam());
  image.AppendCertificateTable(PatternBytes(2000, 9));
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  // Language 0 takes the first language under the named type, here the only one, 1041.
  ASSERT_EQ(open.Reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), nullptr);
  EXPECT_EQ(ReadAll(open.Reader), Archive);
}

TEST_P(ExeImageFormats, HeaderImageEndsAtTheFirstResourceData) {
  const PEImage image = StandardImage(GetParam());
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  // The expected size is the smallest DataOffset among the .rsrc resources. Starting from
  // 0xFFFFFFFF lets any resource lower it. The decoy section's data is not scanned.
  std::uint32_t first = 0xFFFFFFFF;
  for (const auto& r : image.Section(".rsrc")->Resources) first = std::min(first, r.DataOffset);
  EXPECT_EQ(open.Reader.GetHeaderImageSize(), first);
  // An opened reader reports only modeRead (0x02, as the file object test fixes it).
  EXPECT_EQ(open.Reader.GetAttributes(), modeRead);
}

TEST_P(ExeImageFormats, WindowClipsReadsAndSeeks) {
  const PEImage image = StandardImage(GetParam());
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  ASSERT_EQ(open.Reader.OpenResource(10, 1, 1033), nullptr);  // 40 bytes
  const auto* placed = image.Resource(10u, 1u, 1033);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(open.File.GetPosition(), placed->DataOffset);  // the image file waits at the window

  std::vector<std::uint8_t> buffer(100);
  // A read of 100 stops at the 40-byte end of the window, and the next read returns 0 instead of
  // running into the image bytes that follow.
  EXPECT_EQ(open.Reader.Read(buffer.data(), 100), 40u);
  EXPECT_EQ(open.Reader.Read(buffer.data(), 100), 0u);
  // The steps run in sequence and positions clamp to [0, 40]: -1 from the start gives 0; 10 past
  // the end gives 40; -10 from the end gives 30; +5 gives 35; -100 clamps to 0; origin 9 counts
  // from the start, giving 12; and 1000 clamps to 40.
  struct Step {
    std::int32_t offset;
    int origin;
    std::uint32_t position;
  } steps[] = {
      {-1, seekBegin, 0}, {10, seekEnd, 40}, {-10, seekEnd, 30}, {5, seekCurrent, 35},
      {-100, seekCurrent, 0}, {12, 9, 12},  // other origins count from the start
      {1000, seekBegin, 40},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(open.Reader.Seek(s.offset, s.origin), s.position) << s.offset << "/" << s.origin;
    EXPECT_EQ(open.Reader.GetPosition(), s.position);
  }
  // From 30 only the last 10 bytes remain, and they must equal English[30..40).
  EXPECT_EQ(open.Reader.Seek(30, seekBegin), 30u);
  ASSERT_EQ(open.Reader.Read(buffer.data(), 100), 10u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, English.begin() + 30));

  // After someone else moved the image file, a Seek of the window puts
  // the two back in step.
  open.File.Seek(0, seekBegin);
  EXPECT_EQ(open.Reader.Seek(5, seekBegin), 5u);
  // DataOffset + 5 shows that Seek places the memory file absolutely, not relative to where it was
  // left at 0.
  EXPECT_EQ(open.File.GetPosition(), placed->DataOffset + 5);
  ASSERT_EQ(open.Reader.Read(buffer.data(), 3), 3u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 3, English.begin() + 5));
}

// A failed lookup leaves the earlier window intact. After the Version window opens, the lookup of
// missing name 2 fails without resetting the length or the position.
TEST_P(ExeImageFormats, FailedOpenResourceKeepsTheWindow) {
  const PEImage image = StandardImage(GetParam());
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  ASSERT_EQ(open.Reader.OpenResource(16, 1, 0), nullptr);
  EXPECT_STREQ(open.Reader.OpenResource(16, 2, 0), exeMessageNameNotFound);
  EXPECT_EQ(open.Reader.GetLength(), Version.size());
  EXPECT_EQ(ReadAll(open.Reader), Version);
}

// A never-opened reader must make every call a no-op. Reads, seeks, lengths and writes return 0,
// Duplicate and OpenRelativeFile return null, and SetEndOfFile returns 1, the same value as the
// base default checked in file_object_test.
TEST(ExeImage, ClosedReaderDoesNothing) {
  EXEImageFileObject reader;
  EXPECT_STREQ(reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), exeMessageImageNotOpen);
  char byte;
  EXPECT_EQ(reader.Read(&byte, 1), 0u);
  EXPECT_EQ(reader.Seek(1, seekBegin), 0u);
  EXPECT_EQ(reader.GetPosition(), 0u);
  EXPECT_EQ(reader.GetLength(), 0u);
  EXPECT_EQ(reader.Write("x", 1), 0u);
  EXPECT_EQ(reader.Duplicate(), nullptr);
  EXPECT_EQ(reader.SetEndOfFile(), 1);
  EXPECT_EQ(reader.OpenRelativeFile(u"x", modeRead), nullptr);
  EXPECT_STREQ(reader.GetClassName(), "EXEImageFileObject");
  // Checking against OSLFileObject's class record confirms that the reader is a kind of the file
  // object base.
  EXPECT_TRUE(reader.IsKindOf(&OSLFileObject::ClassRecord));
}

// Between Open and OpenResource there is no window, so a read and a seek to the end both give 0.
// Close is expected to drop both the window and the image, so the attributes fall back to 0 and
// later lookups report the image as not open.
TEST(ExeImage, OpenWithoutWindowReadsNothingAndCloseForgets) {
  const PEImage image = StandardImage(PEFormat::PE32);
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  char byte;
  EXPECT_EQ(open.Reader.Read(&byte, 1), 0u);
  EXPECT_EQ(open.Reader.Seek(0, seekEnd), 0u);
  ASSERT_EQ(open.Reader.OpenResource(16, 1, 0), nullptr);
  open.Reader.Close();
  EXPECT_EQ(open.Reader.GetLength(), 0u);
  EXPECT_EQ(open.Reader.GetAttributes(), 0u);
  EXPECT_STREQ(open.Reader.OpenResource(16, 1, 0), exeMessageImageNotOpen);
}

// --- Rejected images ----------------------------------------------------------

struct Mutation {
  const char* what;
  void (*apply)(PEImage& image);
};

// PE offsets used: 0x3C holds the PE header offset. PEOffset+4 starts the file header, where +2 is
// the section count and +16 the optional header size. In a section header, +4 is the last byte of
// ".rsrc", so writing 'd' gives ".rsrd"; +16 is the raw size and +20 the raw data pointer. In a
// resource directory, +14 is the id entry count.
const Mutation Rejected[] = {
    {"shorter than a DOS header", [](PEImage& i) { i.Bytes.resize(63); }},
    {"PE offset + 0xE4 beyond the end",
     [](PEImage& i) { i.Put32(0x3C, static_cast<std::uint32_t>(i.Bytes.size()) - 0xE3); }},
    {"PE offset wraps around", [](PEImage& i) { i.Put32(0x3C, 0xFFFFFFF0); }},
    {"bad signature", [](PEImage& i) { i.Bytes[i.PEOffset + 1] = 'X'; }},
    {"no sections", [](PEImage& i) { i.Put16(i.PEOffset + 4 + 2, 0); }},
    {"section table past the end", [](PEImage& i) { i.Put16(i.PEOffset + 4 + 16, 0xFFFF); }},
    {"no .rsrc (only .rsrcx)", [](PEImage& i) { i.Bytes[i.Section(".rsrc")->HeaderOffset + 4] = 'd'; }},
    {"root table past the end",
     [](PEImage& i) { i.Put32(i.Section(".rsrc")->HeaderOffset + 20, static_cast<std::uint32_t>(i.Bytes.size())); }},
    {"root entry list past the end", [](PEImage& i) { i.Put16(i.Section(".rsrc")->RawOffset + 14, 0xFFFF); }},
    {"every data entry unreadable",
     [](PEImage& i) {
       // Each language entry's offset becomes 0x7FFFFFF0. Its high bit stays clear, so it still
       // names a data entry, but one far beyond the file, leaving the open walk no readable data.
       for (const auto& r : i.Section(".rsrc")->Resources) i.Put32(r.LanguageEntry + 4, 0x7FFFFFF0);
     }},
    {"first data beyond the end of the file",
     [](PEImage& i) {
       // Each data entry's address becomes 0x70000000, so the first data offset the walk computes
       // lies past the file's end.
       for (const auto& r : i.Section(".rsrc")->Resources) i.Put32(r.DataEntry, 0x70000000);
     }},
};

TEST(ExeImageOpen, RejectsMalformedImages) {
  for (const Mutation& m : Rejected) {
    SCOPED_TRACE(m.what);
    PEImage image = StandardImage(PEFormat::PE32);
    m.apply(image);
    OpenImage open(image.Bytes);
    EXPECT_STREQ(open.Open(), exeMessageNotPEImage);
    EXPECT_EQ(open.Reader.GetHeaderImageSize(), 0u);
    EXPECT_EQ(open.File.GetLength(), image.Bytes.size()) << "the base file must not grow";
    // The image file stays remembered; without headers there is no section.
    EXPECT_STREQ(open.Reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), exeMessageNoResourceSection);
  }
}

// With no resources there is no data entry, and open must fail just as when every data entry is
// unreadable. A null file pointer is rejected with the same message.
TEST(ExeImageOpen, RejectsEmptyResourceSectionAndNullFile) {
  PEImageBuilder builder;
  builder.AddRawSection(".text", {1, 2, 3});
  builder.AddResourceSection(".rsrc", {});
  OpenImage open(builder.Build().Bytes);
  EXPECT_STREQ(open.Open(), exeMessageNotPEImage);
  EXEImageFileObject reader;
  EXPECT_STREQ(reader.OpenPEImageFile(nullptr), exeMessageNotPEImage);
}

// A directory whose entries all point back at the root: every level of the
// walk sees the same 1,500 entries. The walk must give up instead of
// visiting 1,500^3 data entries.
TEST(ExeImageOpen, SelfReferencingDirectoryEndsTheWalk) {
  // Layout: a 16-byte directory header, then 1,500 eight-byte entries, then 16 zero bytes. Bytes
  // 14 and 15 hold the id entry count in little-endian order: 1500 = 0x05DC, so 0xDC then 0x05.
  const std::uint32_t count = 1500;
  std::vector<std::uint8_t> section(16 + 8 * count + 16, 0);
  section[14] = count & 0xFF;
  section[15] = count >> 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = 16 + 8 * i;
    // The id is only the low byte of i and repeats after 256; the walk's behaviour here rests on
    // each entry's pointer, not its id.
    section[entry] = static_cast<std::uint8_t>(i);
    section[entry + 7] = 0x80;  // subdirectory at offset 0: the root itself
  }
  PEImageBuilder builder;
  // Added as a raw section named .rsrc, so these bytes are written as they are rather than built
  // into a tree.
  builder.AddRawSection(".rsrc", section);
  OpenImage open(builder.Build().Bytes);
  EXPECT_STREQ(open.Open(), exeMessageNotPEImage);
}

// --- Damaged directories, found when a resource is looked up -------------------

struct Damage {
  const char* what;
  void (*apply)(PEImage& image);
  // type and name are looked up with language 0 after the damage is applied; message is the exact
  // text OpenResource must return.
  EXEResourceKey type, name;
  const char* message;
};

// Finds the named-type archive's record; the Damage lambdas use its recorded entry, table and
// string offsets to aim each write.
const kura::test::PEPlacedResource& ArchiveOf(const PEImage& i) { return *i.Resource("RT_RCDATA", "IDR_ARCHIVE", 1041); }

// Open must still succeed for every case here, so each kind of damage may only show on a lookup
// that passes through the damaged path.
const Damage Damages[] = {
    {"type name string outside the header image",
     [](PEImage& i) { i.Put32(ArchiveOf(i).TypeEntry, 0x80000000 | 0x7FFFFFF0); }, "RT_RCDATA", "IDR_ARCHIVE",
     exeMessageOutsideHeaderImage},
    {"type name string longer than the header image", [](PEImage& i) { i.Put16(ArchiveOf(i).TypeString, 0xFFFF); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"name table outside the header image", [](PEImage& i) { i.Put32(ArchiveOf(i).TypeEntry + 4, 0xFFFFFFF0); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"name table with a huge count", [](PEImage& i) { i.Put16(ArchiveOf(i).NameTable + 12, 0xFFFF); }, "RT_RCDATA",
     "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"language table with a huge count", [](PEImage& i) { i.Put16(ArchiveOf(i).LanguageTable + 14, 0xFFFF); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"data entry outside the header image", [](PEImage& i) { i.Put32(ArchiveOf(i).LanguageEntry + 4, 0x7FFFFF00); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"data entry flagged as a directory", [](PEImage& i) { i.Put32(ArchiveOf(i).LanguageEntry + 4, 0x80000000); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageOutsideHeaderImage},
    {"data larger than the section", [](PEImage& i) { i.Put32(ArchiveOf(i).DataEntry + 4, 0x10000000); },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageBadDataEntry},
    {"data size wrapping around", [](PEImage& i) { i.Put32(ArchiveOf(i).DataEntry + 4, 0xFFFFFFF0); }, "RT_RCDATA",
     "IDR_ARCHIVE", exeMessageBadDataEntry},
    {"data address below the section",
     [](PEImage& i) {
       // Below the section by more than its raw offset, so the file offset
       // wraps beyond 0x7FFFFFFF and the open walk ignores the entry.
       i.Put32(ArchiveOf(i).DataEntry, 0);
     },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageBadDataEntry},
    {"data beyond the end of the file",
     [](PEImage& i) {
       // Inside the section's raw size as declared, which is made to reach
       // far past the file's end.
       i.Put32(i.Section(".rsrc")->HeaderOffset + 16, 0x01000000);
       // The data size of 0x00800000 is half the raised raw size, so it passes the section bound
       // and only the file's real length can reject it.
       i.Put32(ArchiveOf(i).DataEntry + 4, 0x00800000);
     },
     "RT_RCDATA", "IDR_ARCHIVE", exeMessageBadDataEntry},
    {"name loop back to the root", [](PEImage& i) { i.Put32(ArchiveOf(i).TypeEntry + 4, 0x80000000); }, "RT_RCDATA",
     "IDR_ARCHIVE", exeMessageNameNotFound},
};

// Uses PE32Plus. After each damaged lookup, the test expects no window (length 0) and a working
// lookup of type 10, id 1, language 1041, so one bad branch must not spoil the rest of the tree.
TEST(ExeImageFind, DamagedDirectoriesGetTheirMessage) {
  for (const Damage& d : Damages) {
    SCOPED_TRACE(d.what);
    PEImage image = StandardImage(PEFormat::PE32Plus);
    d.apply(image);
    OpenImage open(image.Bytes);
    ASSERT_EQ(open.Open(), nullptr);
    EXPECT_STREQ(open.Reader.OpenResource(d.type, d.name, 0), d.message);
    EXPECT_EQ(open.Reader.GetLength(), 0u);
    // Undamaged resources are still found.
    EXPECT_EQ(open.Reader.OpenResource(10, 1, 1041), nullptr);
  }
}

TEST(ExeImageFind, SectionHeaderBehindTheFirstDataIsOutsideTheHeaderImage) {
  // The section table is moved (via the optional header size) into the
  // resource data, so the header image no longer holds the section header.
  PEImageBuilder builder;
  builder.AddResource(16u, 1u, 0, PatternBytes(4096, 7));
  PEImage image = builder.Build();
  const auto& section = *image.Section(".rsrc");
  const auto& resource = section.Resources[0];
  const std::uint32_t newTable = resource.DataOffset + 512;
  // Copies the 40-byte .rsrc section header to a point 512 bytes into the 4,096-byte resource
  // data, which lies past the first data offset.
  std::copy_n(image.Bytes.begin() + section.HeaderOffset, 40, image.Bytes.begin() + newTable);
  // The section table starts at PEOffset + 24 + SizeOfOptionalHeader (4 signature bytes plus a
  // 20-byte file header), so this size moves the table to newTable. Open still succeeds, but the
  // lookup must refuse a header outside the header image.
  image.Put16(image.PEOffset + 4 + 16, static_cast<std::uint16_t>(newTable - (image.PEOffset + 24)));
  OpenImage open(image.Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  EXPECT_STREQ(open.Reader.OpenResource(16, 1, 0), exeMessageOutsideHeaderImage);
}

TEST(ExeImageFind, EmptyResourceHasAWindowOfSizeZero) {
  PEImageBuilder builder;
  builder.AddResource("RT_RCDATA", "EMPTY", 0, {});
  builder.AddResource("RT_RCDATA", "FULL", 0, PatternBytes(10));
  OpenImage open(builder.Build().Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  // The empty resource still opens, but its window has length 0, so the first read returns
  // nothing.
  ASSERT_EQ(open.Reader.OpenResource("RT_RCDATA", "EMPTY", 0), nullptr);
  EXPECT_EQ(open.Reader.GetLength(), 0u);
  char byte;
  EXPECT_EQ(open.Reader.Read(&byte, 1), 0u);
}

TEST(ExeImageFind, NonAsciiNamesAreComparedAsUtf16) {
  PEImageBuilder builder;
  // The type name is stored as UTF-16. The lookup must match the whole name, so the four-character
  // prefix below misses with exeMessageTypeNotFound.
  builder.AddResource(std::u16string(u"\u30A2\u30FC\u30AB\u30A4\u30D6"), "X", 0, PatternBytes(10, 9));
  OpenImage open(builder.Build().Bytes);
  ASSERT_EQ(open.Open(), nullptr);
  // The key text is in the ANSI code page (UTF-8 on this build).
  EXPECT_EQ(open.Reader.OpenResource("アーカイブ", "X", 0), nullptr);
  EXPECT_EQ(ReadAll(open.Reader), PatternBytes(10, 9));
  EXPECT_STREQ(open.Reader.OpenResource("アーカイ", "X", 0), exeMessageTypeNotFound);
}

}  // namespace
