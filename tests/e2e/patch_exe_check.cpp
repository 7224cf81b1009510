// The patch executables of the mingw builds, inspected as files: the i686
// build cannot run on this machine, so its headers, its archive resource
// (found by our own PE reader) and its exports are checked here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/exe_image_file.h"
#include "files/raw_file.h"

namespace {

// One mingw preset to check: the COFF machine value its headers must carry and its optional-header
// magic, which also fixes where the data directories start.
struct Build {
  const char* Preset;
  std::uint16_t Machine;
  std::uint16_t OptionalMagic;  // 0x10B PE32, 0x20B PE32+
};

// Each entry gives one instance of every PatchExecutable test.
const Build Builds[] = {
    {"mingw-i686", 0x014C, 0x10B},
    {"mingw-x64", 0x8664, 0x20B},
};

constexpr std::uint16_t SubsystemWindowsGui = 2;

// Names that each build's export table must contain; only membership is tested, so further exports
// pass.
const char* const Exports[] = {
    "oslHeapCreate", "oslHeapDestroy", "oslHeapAllocate", "oslHeapFree", "oslHeapReallocate",
    "oslHeapGetLength", "oslHeapLock", "oslHeapUnlock", "oslHeapGetGlobalFlag", "oslHeapSetGlobalFlag",
    "oslHeapDump", "oslHeapHookNoMemory", "oslVerifyHeapChain", "oslGetGlobalHeap", "oslFreeGlobalHeap",
    "oslStackHeapCreate", "oslStackHeapDestroy", "oslStackHeapAllocate", "oslStackHeapFree",
    "oslStackHeapLeave", "oklGetLibraryVersion", "oklInitializeLibrary", "oklCloseLibrary",
    "oklInitializeTask", "oklCloseTask", "oklGetImageGlobalHeap", "oklEnableProcessorType",
    "oklDisableProcessorType", "oklGetEnabledProcessorType"};

std::string ExePath(const Build& build, const char* name) {
  return std::string(KURA_SOURCE_DIR) + "/build/" + build.Preset + "/" + name;
}

// A missing or unreadable file gives an empty vector, which SetUp turns into a skipped test.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian reads that fail the test instead of reading past the end.
struct Image {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t U32(std::size_t at) const {
    if (at + 4 > Bytes.size()) throw std::out_of_range("image too short");
    // The top byte is widened before the shift by 24, so the shift is not done in int.
    return Bytes[at] | Bytes[at + 1] << 8 | Bytes[at + 2] << 16 | std::uint32_t(Bytes[at + 3]) << 24;
  }
  std::uint16_t U16(std::size_t at) const {
    if (at + 2 > Bytes.size()) throw std::out_of_range("image too short");
    return static_cast<std::uint16_t>(Bytes[at] | Bytes[at + 1] << 8);
  }
  std::string Text(std::size_t at) const {
    // Reads a NUL-terminated string; at or past the end it stops and returns what it has, possibly
    // empty.
    std::string text;
    while (at < Bytes.size() && Bytes[at]) text += static_cast<char>(Bytes[at++]);
    return text;
  }
};

struct Headers {
  std::size_t Pe;
  std::size_t Optional;
  std::uint16_t Sections;
};

Headers ReadHeaders(const Image& image) {
  // The DOS header's field at 0x3C gives the PE signature's offset; the 20-byte COFF header
  // follows the 4-byte signature, so the optional header starts at pe + 24, and the section count
  // is at pe + 6.
  const std::size_t pe = image.U32(0x3C);
  return {pe, pe + 24, image.U16(pe + 6)};
}

// File offset of an RVA, through the section table.
std::size_t FileOffset(const Image& image, const Headers& headers, std::uint32_t rva) {
  // The section table follows the optional header, whose size is the COFF field at pe + 20; each
  // entry is 40 bytes.
  const std::size_t table = headers.Optional + image.U16(headers.Pe + 20);
  for (std::uint16_t i = 0; i < headers.Sections; ++i) {
    const std::size_t section = table + i * 40u;
    const std::uint32_t address = image.U32(section + 12);
    const std::uint32_t size = image.U32(section + 16);  // raw size
    // Sections match by raw size, so an RVA past a section's file data throws below. Example:
    // VirtualAddress 0x1000 and PointerToRawData 0x400 map RVA 0x1234 to offset 0x634.
    if (rva >= address && rva < address + size) return image.U32(section + 20) + (rva - address);
  }
  throw std::out_of_range("RVA outside every section");
}

std::set<std::string> ExportNames(const Image& image, const Headers& headers, std::uint16_t magic) {
  // The data directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one; the
  // export directory is the first of them.
  const std::size_t directories = headers.Optional + (magic == 0x20B ? 112 : 96);
  const std::uint32_t exportRva = image.U32(directories);
  if (exportRva == 0) return {};
  const std::size_t exports = FileOffset(image, headers, exportRva);
  // Offset 24 holds the number of name pointers and offset 32 the RVA of the name pointer table,
  // whose 4-byte entries are RVAs of the names.
  const std::uint32_t count = image.U32(exports + 24);
  const std::size_t names = FileOffset(image, headers, image.U32(exports + 32));
  std::set<std::string> result;
  for (std::uint32_t i = 0; i < count; ++i) result.insert(image.Text(FileOffset(image, headers, image.U32(names + 4 * i))));
  return result;
}

class PatchExecutable : public testing::TestWithParam<Build> {
protected:
  void SetUp() override {
    Path = ExePath(GetParam(), "patch-e2e.exe");
    Exe.Bytes = ReadAll(Path);
    if (Exe.Bytes.empty()) GTEST_SKIP() << Path << " is missing (build the " << GetParam().Preset << " preset)";
  }
  std::string Path;
  Image Exe;
};

TEST_P(PatchExecutable, IsAGuiProgramForItsMachine) {
  const Headers headers = ReadHeaders(Exe);
  ASSERT_EQ(Exe.U32(headers.Pe), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(Exe.U16(headers.Pe + 4), GetParam().Machine);
  ASSERT_EQ(Exe.U16(headers.Optional), GetParam().OptionalMagic);
  // Subsystem lies 68 bytes into the optional header in both PE32 and PE32+.
  EXPECT_EQ(Exe.U16(headers.Optional + 68), SubsystemWindowsGui);
}

TEST_P(PatchExecutable, ExportsTheLibraryFunctionsByName) {
  const Headers headers = ReadHeaders(Exe);
  const std::set<std::string> names = ExportNames(Exe, headers, GetParam().OptionalMagic);
  for (const char* name : Exports) EXPECT_TRUE(names.count(name)) << name << " not exported";
}

TEST_P(PatchExecutable, CarriesItsArchiveAsResourceIdrArchive) {
  ERawFile file;
  ASSERT_EQ(file.Open(Path.c_str(), modeRead | shareRead), 0);
  EXEImageFileObject image;
  // OpenPEImageFile and OpenResource give null on success, while the Open calls give 0.
  ASSERT_EQ(image.OpenPEImageFile(&file), nullptr);
  ASSERT_EQ(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), nullptr);
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(&image, nullptr), 0);
  EKURAArchive::EFileList list;
  archive.GetFileList(&list);
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    if (list.GetAt(i) && list.GetAt(i)->Entry) names.insert(list.GetAt(i)->Entry->GetName());
  }
  EXPECT_EQ(names, (std::set<std::string>{"data", "empty.txt", "readme.txt"}));
}

TEST_P(PatchExecutable, TheNumericRcdataTypeDoesNotHoldTheArchive) {
  ERawFile file;
  ASSERT_EQ(file.Open(Path.c_str(), modeRead | shareRead), 0);
  EXEImageFileObject image;
  ASSERT_EQ(image.OpenPEImageFile(&file), nullptr);
  // A non-null result, the failing case of OpenResource, is what passes here.
  EXPECT_NE(image.OpenResource(10, "IDR_ARCHIVE", 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, PatchExecutable, testing::ValuesIn(Builds),
                         [](const testing::TestParamInfo<Build>& info) {
                           // "mingw-" has six characters, so index 6 is 'i' for mingw-i686 and 'x'
                           // for mingw-x64.
                           return std::string(info.param.Preset[6] == 'i' ? "i686" : "x64");
                         });

}  // namespace
