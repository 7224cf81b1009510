// The resource reader on PE images made by other tools: Wine's notepad.exe
// (expected bytes from Debian's python3-pefile, run at test time) and an
// executable built here by mingw's windres and gcc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/exe_image_file.h"
#include "files/raw_file.h"
#include "files/scratch_directory.h"

namespace {

using kura::test::ReadBytes;
using kura::test::ScratchDirectory;

// Wine's own executables (PE32+). notepad.exe has no version resource in
// every Wine build, so the version resource is read from those that do.
const char* const WineDirectories[] = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/",
                                       "/usr/lib/wine/x86_64-windows/"};

std::string FindWineProgram(const std::string& name) {
  for (const char* directory : WineDirectories)
    if (std::filesystem::exists(directory + name)) return directory + name;
  return std::string();
}

// The data of the first name and first language under type `type`, as
// pefile sees them, in `output`; the first name in `output`.name ("#id" or
// the name string). False when pefile cannot be run.
bool PefileResource(const std::string& image, int type, const std::string& output) {
  const std::string script =
      "import sys, pefile\n"
      "pe = pefile.PE(sys.argv[1], fast_load=True)\n"
      "pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_RESOURCE']])\n"
      "for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:\n"
      "    if t.id == int(sys.argv[2]):\n"
      "        n = t.directory.entries[0]\n"
      "        d = n.directory.entries[0].data.struct\n"
      "        open(sys.argv[3], 'wb').write(pe.get_data(d.OffsetToData, d.Size))\n"
      "        key = str(n.name) if n.name is not None else '#%d' % n.id\n"
      "        open(sys.argv[3] + '.name', 'w').write(key)\n"
      "        sys.exit(0)\n"
      "sys.exit(3)\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + image + "' " + std::to_string(type) +
                              " '" + output + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::vector<unsigned char> ReadWindow(EXEImageFileObject& reader) {
  std::vector<unsigned char> bytes(reader.GetLength() + 100);
  bytes.resize(reader.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  return bytes;
}

// The first name and first language of a type, compared byte for byte
// with what pefile reads.
TEST(RealPE, WineProgramResourcesMatchPefile) {
  struct Case {
    const char* program;
    int type;
  } cases[] = {
      {"explorer.exe", 16},  // RT_VERSION
      {"msiexec.exe", 16},
      {"notepad.exe", 24},   // RT_MANIFEST
      {"notepad.exe", 14},   // RT_GROUP_ICON
      {"notepad.exe", 4},    // RT_MENU: one name in some forty languages
  };
  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " type " << c.type);
    const std::string program = FindWineProgram(c.program);
    if (program.empty()) continue;
    ScratchDirectory dir;
    const std::string expectedPath = dir / "expected.bin";
    if (!PefileResource(program, c.type, expectedPath))
      GTEST_SKIP() << "/usr/bin/python3 with pefile (Debian python3-pefile) is not available, or " << c.program
                   << " lacks resource type " << c.type;
    const std::vector<unsigned char> expected = ReadBytes(expectedPath);
    ASSERT_FALSE(expected.empty());

    ERawFile file;
    ASSERT_EQ(file.Open(program.c_str(), modeRead | shareRead), 0);
    EXEImageFileObject reader;
    ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
    const std::vector<unsigned char> nameBytes = ReadBytes(expectedPath + ".name");
    const std::string name(nameBytes.begin(), nameBytes.end());
    ASSERT_FALSE(name.empty());
    const EXEResourceKey key = name[0] == '#' ? EXEResourceKey(std::stoi(name.substr(1))) : EXEResourceKey(name.c_str());
    ASSERT_EQ(reader.OpenResource(c.type, key, 0), nullptr) << name;
    EXPECT_EQ(reader.GetLength(), expected.size());
    EXPECT_EQ(ReadWindow(reader), expected);
    EXPECT_LT(reader.GetHeaderImageSize(), file.GetLength());
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "Wine's programs are not installed";
}

// The archive resource by its type name, then the numeric decoy.
void ReadWindresFixture(const std::string& fixture) {
  const std::string fixtures = std::string(KURA_SOURCE_DIR) + "/tests/files/fixtures/";

  ERawFile file;
  ASSERT_EQ(file.Open(fixture.c_str(), modeRead | shareRead), 0);
  EXEImageFileObject reader;
  ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
  ASSERT_EQ(reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), nullptr);
  EXPECT_EQ(ReadWindow(reader), ReadBytes(fixtures + "archive_payload.txt"));
  ASSERT_EQ(reader.OpenResource(exeResourceTypeRCData, "IDR_ARCHIVE", 0), nullptr);
  EXPECT_EQ(ReadWindow(reader), ReadBytes(fixtures + "decoy_payload.txt"));
  EXPECT_STREQ(reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041), exeMessageLanguageNotFound);
}

TEST(RealPE, WindresArchiveResourceIsFoundByTypeName) {
  for (const char* arch : {"x86_64", "i686"}) {
    SCOPED_TRACE(arch);
    const std::string fixture = std::string(KURA_BINARY_DIR) + "/tests/windres_fixture_" + arch + ".exe";
    if (!std::filesystem::exists(fixture))
      GTEST_SKIP() << fixture << " not built (" << arch << "-w64-mingw32 windres or gcc missing)";
    ReadWindresFixture(fixture);
  }
}

}  // namespace
