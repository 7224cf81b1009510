// kura build-patch, run as the built binary: patches that list, test and
// extract like their source, keep the stub's resources, and refusals that
// leave no output behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/exe_image_file.h"
#include "files/pe_resource_writer.h"
#include "files/raw_file.h"
#include "support/pe_builder.h"
#include "support/tool_run.h"
#include "support/tool_test.h"
#include "support/version_block_builder.h"

namespace fs = std::filesystem;
using kura::test::PatternBytes;
using kura::test::PEFormat;
using kura::test::PEImageBuilder;
using kura::test::Quote;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::Tree;
using kura::test::BuildVersionBlock;
using kura::test::WriteFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the file's text into bytes, so that whole files and resource data compare as the same
// Bytes type with EXPECT_EQ.
Bytes SlurpBytes(const fs::path& path) {
  const std::string s = Slurp(path);
  return Bytes(s.begin(), s.end());
}

// Each test works in the fixture's own directory, Dir, through P and Kura. The loops below reuse
// that directory, so they remove what they made before the next pass.
class BuildPatch : public kura::test::ToolTest {
protected:
  BuildPatch() : ToolTest("kura-buildpatch-") {}

  // The stub has a single raw .text section and five resources, all under one language, of sizes
  // from 20 to 3000 bytes plus a version block. Later checks compare each of them with the patch's
  // copy. A failed save stops only this helper.
  void SaveStub(PEFormat format, const std::string& name) {
    const auto image = PEImageBuilder(format)
                           .AddRawSection(".text", PatternBytes(1500, 1))
                           .AddResource(14u, 128u, 0x0411, PatternBytes(20, 2))
                           .AddResource(3u, 1u, 0x0411, PatternBytes(3000, 3))
                           .AddResource(5u, 102u, 0x0411, PatternBytes(300, 4))
                           .AddResource(16u, 1u, 0x0411, BuildVersionBlock())
                           .AddResource(24u, 1u, 0x0411, PatternBytes(400, 6))
                           .Build();
    ASSERT_TRUE(image.Save(P(name)));
  }

};

// The source tree holds a nested directory, a 150000-byte file and a non-ASCII name. Listing it
// should give the sorted order data/, data/big.bin, data/ファイル.txt, readme.txt.
void MakeSource(const fs::path& src) {
  WriteFile(src / "readme.txt", "hello\n");
  const Bytes big = PatternBytes(150000, 9);
  WriteFile(src / "data" / "big.bin", std::string(big.begin(), big.end()));
  WriteFile(src / "data" / "ファイル.txt", "日本語");
}

// Every resource of `stub` (as the writer's parser lists it) read through
// the resource reader from `patch`, compared with the stub's.
void ExpectStubResourcesKept(const fs::path& stub, const fs::path& patch) {
  const Bytes stubBytes = SlurpBytes(stub);
  EPEResourceWriter parsed;
  // Parse signals success with a null result, as OpenPEImageFile and OpenResource do below. Open
  // signals it with 0.
  ASSERT_EQ(parsed.Parse(stubBytes.data(), stubBytes.size()), nullptr);
  ERawFile file;
  ASSERT_EQ(file.Open(patch.string().c_str(), modeRead | shareRead), 0);
  EXEImageFileObject reader;
  ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
  // Keys as the reader takes them: ids, or names as (ASCII) text.
  auto ascii = [](const EPEResourceKey& key, std::string* text) {
    text->clear();
    for (char16_t u : key.Name) {
      if (u == 0 || u >= 0x80) return false;
      *text += static_cast<char>(u);
    }
    return true;
  };
  int compared = 0;
  for (const auto& type : parsed.GetTypes()) {
    std::string typeText, nameText;
    if (type.Key.IsName && !ascii(type.Key, &typeText)) continue;
    for (const auto& name : type.Names) {
      if (name.Key.IsName && !ascii(name.Key, &nameText)) continue;
      // The archive resource is skipped because the patch replaces it. When the stub is itself a
      // patch, its old archive is meant to differ from the new one.
      if (type.Key.IsName && typeText == "RT_RCDATA" && name.Key.IsName && nameText == "IDR_ARCHIVE") continue;
      const EXEResourceKey typeKey = type.Key.IsName ? EXEResourceKey(typeText.c_str()) : EXEResourceKey(type.Key.Id);
      const EXEResourceKey nameKey = name.Key.IsName ? EXEResourceKey(nameText.c_str()) : EXEResourceKey(name.Key.Id);
      for (const auto& language : name.Languages) {
        SCOPED_TRACE(testing::Message() << "type " << typeText << type.Key.Id << " name " << nameText << name.Key.Id
                                        << " language " << language.Id);
        ASSERT_EQ(reader.OpenResource(typeKey, nameKey, language.Id), nullptr);
        // The buffer is sized from GetLength, then cut to what Read returned, so a short read
        // shows as a mismatch and not as trailing zeros.
        Bytes data(reader.GetLength());
        data.resize(reader.Read(data.data(), static_cast<std::uint32_t>(data.size())));
        EXPECT_EQ(data, language.Data);
        ++compared;
      }
    }
  }
  // Without this check, a stub whose resources were all skipped would pass while comparing
  // nothing.
  EXPECT_GT(compared, 0);
}

TEST_F(BuildPatch, FromDirectoryListsTestsAndExtractsLikeTheSource) {
  // The same Dir serves both formats. stub.exe and patch.exe are overwritten, while src and x are
  // removed at the end of each pass so the Tree comparisons see only this pass's files.
  for (PEFormat format : {PEFormat::PE32, PEFormat::PE32Plus}) {
    SCOPED_TRACE(format == PEFormat::PE32 ? "PE32" : "PE32+");
    SaveStub(format, "stub.exe");
    MakeSource(Dir / "src");
    ToolRun build = Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "-o", P("patch.exe")});
    ASSERT_EQ(build.Status, 0) << build.Err;
    EXPECT_EQ(build.Err, "");

    struct stat info {};
    ASSERT_EQ(stat(P("patch.exe").c_str(), &info), 0);
    // Only the permission and mode bits are kept by the mask. They must be exactly rwxr-xr-x,
    // whatever the stub's own mode was.
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    ToolRun list = Kura({"list", P("patch.exe")});
    ASSERT_EQ(list.Status, 0) << list.Err;
    // The listing is sorted, and a directory shows as its own entry with a trailing slash.
    EXPECT_EQ(list.Out, "data/\ndata/big.bin\ndata/ファイル.txt\nreadme.txt\n");
    ToolRun test = Kura({"test", P("patch.exe")});
    EXPECT_EQ(test.Status, 0) << test.Err;
    fs::create_directories(Dir / "x");
    ToolRun extract = Kura({"extract", P("patch.exe"), "-C", P("x")});
    ASSERT_EQ(extract.Status, 0) << extract.Err;
    EXPECT_EQ(Tree(Dir / "x"), Tree(Dir / "src"));
    ExpectStubResourcesKept(Dir / "stub.exe", Dir / "patch.exe");

    // The same inputs give the same bytes, and nothing but OUT is left behind.
    ToolRun again = Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "-o", P("again.exe")});
    ASSERT_EQ(again.Status, 0) << again.Err;
    // A second build with the same stub and source must match the first byte for byte.
    EXPECT_EQ(SlurpBytes(Dir / "again.exe"), SlurpBytes(Dir / "patch.exe"));
    for (const auto& e : fs::directory_iterator(Dir))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    fs::remove_all(Dir / "x");
    fs::remove_all(Dir / "src");
  }
}

TEST_F(BuildPatch, ArchiveGivenWholeAndReplacedInAPatch) {
  SaveStub(PEFormat::PE32Plus, "stub.exe");
  MakeSource(Dir / "src");
  // Here the archive comes from kura create instead of --from, and build-patch takes it as is.
  ASSERT_EQ(Kura({"create", P("a.kar"), P("src")}).Status, 0);
  ToolRun first = Kura({"build-patch", "--stub", P("stub.exe"), "--archive", P("a.kar"), "-o", P("p1.exe")});
  ASSERT_EQ(first.Status, 0) << first.Err;

  // A patch used as the stub of another: its archive is replaced.
  WriteFile(Dir / "src2" / "only.txt", "second");
  ASSERT_EQ(Kura({"create", P("b.kar"), P("src2")}).Status, 0);
  ToolRun second = Kura({"build-patch", "--stub", P("p1.exe"), "--archive", P("b.kar"), "-o", P("p2.exe")});
  ASSERT_EQ(second.Status, 0) << second.Err;
  // Only b's entry is listed, so p1's archive was replaced and not kept beside the new one.
  EXPECT_EQ(Kura({"list", P("p2.exe")}).Out, "only.txt\n");
  // Comparing against the first stub shows that its resources survived two builds, since the
  // archive resource is left out of the comparison.
  ExpectStubResourcesKept(Dir / "stub.exe", Dir / "p2.exe");

  ERawFile file;
  ASSERT_EQ(file.Open(P("p2.exe").c_str(), modeRead | shareRead), 0);
  EXEImageFileObject reader;
  ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
  // The archive sits under language 0. Its length equal to b.kar's size shows the archive is
  // embedded whole.
  ASSERT_EQ(reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), nullptr);
  EXPECT_EQ(reader.GetLength(), fs::file_size(Dir / "b.kar"));
}

// The patcher reads its archive without a password: an enciphered type
// built from a directory is read back the same way.
TEST_F(BuildPatch, EncodeTypeIsPassedThrough) {
  SaveStub(PEFormat::PE32Plus, "stub.exe");
  MakeSource(Dir / "src");
  ToolRun build = Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "--encode", "vuzer_crypt32", "-o",
                        P("patch.exe")});
  ASSERT_EQ(build.Status, 0) << build.Err;
  ToolRun list = Kura({"list", "--long", P("patch.exe")});
  // The long listing must show big.bin's size, right-aligned, followed by the requested type. This
  // proves the --encode type reached each stored file.
  EXPECT_NE(list.Out.find("      150000  vuzer_crypt32 "), std::string::npos) << list.Out;
  ToolRun test = Kura({"test", P("patch.exe")});
  EXPECT_EQ(test.Status, 0) << test.Err;
  ASSERT_EQ(Kura({"extract", P("patch.exe"), "-C", P("x")}).Status, 0);
  EXPECT_EQ(Tree(Dir / "x"), Tree(Dir / "src"));
}

TEST_F(BuildPatch, RefusalsLeaveNoOutput) {
  SaveStub(PEFormat::PE32, "stub.exe");
  MakeSource(Dir / "src");
  WriteFile(Dir / "notpe.exe", std::string(4096, 'x'));
  WriteFile(Dir / "bad.kar", "this is not an archive at all, not even close");
  // The hard link shares the stub's file under another name, so a check on paths alone would not
  // see that it is the stub.
  ASSERT_EQ(link(P("stub.exe").c_str(), P("hardlink.exe").c_str()), 0);
  const Bytes stubBefore = SlurpBytes(Dir / "stub.exe");
  // The output field names a file that must not exist afterwards. It is empty where the name is
  // the stub itself or -o is absent. Status 1 marks refusals at run time and 2 marks bad
  // arguments.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output;
    int status;
    // The default holds for every case, since every message starts with "kura: ". Cases that set
    // this field also pin the wording.
    std::string errPart = "kura: ";
  } cases[] = {
      {"not a PE", {"--stub", P("notpe.exe"), "--from", P("src"), "-o", P("o1.exe")}, "o1.exe", 1},
      {"missing stub", {"--stub", P("none.exe"), "--from", P("src"), "-o", P("o2.exe")}, "o2.exe", 1},
      {"stub is a directory", {"--stub", P("src"), "--from", P("src"), "-o", P("o6.exe")}, "o6.exe", 1, "cannot read the stub"},
      {"archive is a directory", {"--stub", P("stub.exe"), "--archive", P("src"), "-o", P("o7.exe")}, "o7.exe", 1},
      {"output directory missing", {"--stub", P("stub.exe"), "--from", P("src"), "-o", P("none/o8.exe")}, "", 1,
       "kura: cannot create '" + P("none/o8.exe") + "': No such file or directory"},
      {"out is the stub", {"--stub", P("stub.exe"), "--from", P("src"), "-o", P("stub.exe")}, "", 1},
      {"out is the stub through ..", {"--stub", P("stub.exe"), "--from", P("src"), "-o", P("src/../stub.exe")}, "", 1},
      {"out is a hard link to the stub", {"--stub", P("stub.exe"), "--from", P("src"), "-o", P("hardlink.exe")}, "", 1},
      {"bad archive", {"--stub", P("stub.exe"), "--archive", P("bad.kar"), "-o", P("o3.exe")}, "o3.exe", 1},
      {"unknown encode type", {"--stub", P("stub.exe"), "--from", P("src"), "--encode", "zip", "-o", P("o4.exe")}, "o4.exe", 2},
      {"both sources", {"--stub", P("stub.exe"), "--from", P("src"), "--archive", P("bad.kar"), "-o", P("o5.exe")}, "o5.exe", 2},
      {"no output", {"--stub", P("stub.exe"), "--from", P("src")}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"build-patch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = Kura(args);
    EXPECT_EQ(run.Status, c.status);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(run.Err.rfind("kura: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(c.errPart), std::string::npos) << run.Err;
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(Dir / c.output));
    }
  }
  // The stub must be left unchanged, including by the three cases whose -o resolves to it.
  EXPECT_EQ(SlurpBytes(Dir / "stub.exe"), stubBefore);
  for (const auto& e : fs::directory_iterator(Dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// The checksum as pefile computes it, when Debian's python3-pefile is there.
TEST_F(BuildPatch, ChecksumMatchesPefile) {
  SaveStub(PEFormat::PE32Plus, "stub.exe");
  MakeSource(Dir / "src");
  ASSERT_EQ(Kura({"build-patch", "--stub", P("stub.exe"), "--from", P("src"), "-o", P("patch.exe")}).Status, 0);
  const std::string script =
      "import sys, pefile\n"
      "pe = pefile.PE(sys.argv[1])\n"
      "sys.exit(0 if pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() else 1)\n";
  // The build above is checked before this skip, so a host without pefile still tests it.
  if (std::system("/usr/bin/python3 -c 'import pefile' 2>/dev/null") != 0)
    GTEST_SKIP() << "/usr/bin/python3 with pefile (Debian python3-pefile) is not available";
  // A zero exit status from the script means the stored checksum equals the one pefile computes.
  EXPECT_EQ(std::system(("/usr/bin/python3 -c " + Quote(script) + " " + Quote(P("patch.exe"))).c_str()), 0);
}

// Executables linked by mingw (.rsrc followed by .reloc, an archive already
// inside): the new section goes at the end, and the result still carries
// everything.
TEST_F(BuildPatch, MingwLinkedStubs) {
  // Counts the fixtures actually found, so the test skips only when neither architecture's fixture
  // exists.
  int built = 0;
  for (const char* arch : {"x86_64", "i686"}) {
    SCOPED_TRACE(arch);
    // These stubs come from the build tree and not from PEImageBuilder, so they have the real
    // layout that the comment above describes.
    const fs::path stub = fs::path(KURA_BINARY_DIR) / "tests" / ("windres_fixture_" + std::string(arch) + ".exe");
    if (!fs::exists(stub)) continue;
    MakeSource(Dir / "src");
    const std::string out = P(std::string(arch) + ".exe");
    ToolRun build = Kura({"build-patch", "--stub", stub.string(), "--from", P("src"), "-o", out});
    ASSERT_EQ(build.Status, 0) << build.Err;
    ToolRun test = Kura({"test", out});
    EXPECT_EQ(test.Status, 0) << test.Err;
    ExpectStubResourcesKept(stub, out);
    // This script is stricter than the one in ChecksumMatchesPefile: pefile must also report no
    // warnings about the result.
    if (std::system("/usr/bin/python3 -c 'import pefile' 2>/dev/null") == 0) {
      const std::string script =
          "import sys, pefile\n"
          "pe = pefile.PE(sys.argv[1])\n"
          "sys.exit(0 if pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() and not pe.get_warnings() else 1)\n";
      EXPECT_EQ(std::system(("/usr/bin/python3 -c " + Quote(script) + " " + Quote(out)).c_str()), 0);
    }
    fs::remove_all(Dir / "src");
    ++built;
  }
  if (built == 0) GTEST_SKIP() << "the mingw-built fixtures are not there (no mingw-w64)";
}

// The product's own patch.exe of both mingw builds as the stub (the i686 one
// cannot run here; its result is read natively instead).
TEST_F(BuildPatch, PatchExecutablesOfTheMingwBuildsAsStubs) {
  int built = 0;
  for (const char* preset : {"mingw-x64", "mingw-i686"}) {
    SCOPED_TRACE(preset);
    // Each preset's patch.exe is looked for under the source tree's build directory. A preset that
    // was not built is passed over.
    const fs::path stub = fs::path(KURA_SOURCE_DIR) / "build" / preset / "patch.exe";
    if (!fs::exists(stub)) continue;
    MakeSource(Dir / "src");
    const std::string out = P(std::string(preset) + ".exe");
    ToolRun build = Kura({"build-patch", "--stub", stub.string(), "--from", P("src"), "-o", out});
    ASSERT_EQ(build.Status, 0) << build.Err;
    ToolRun test = Kura({"test", out});
    EXPECT_EQ(test.Status, 0) << test.Err;
    fs::create_directories(Dir / "x");
    // extract and test run natively on the output, whichever architecture the stub was built for.
    ToolRun extract = Kura({"extract", out, "-C", P("x")});
    ASSERT_EQ(extract.Status, 0) << extract.Err;
    EXPECT_EQ(Tree(Dir / "x"), Tree(Dir / "src"));
    ExpectStubResourcesKept(stub, out);
    fs::remove_all(Dir / "x");
    fs::remove_all(Dir / "src");
    ++built;
  }
  // The test skips only when neither preset's executable exists. One that is present is fully
  // checked.
  if (built == 0) GTEST_SKIP() << "no mingw build of patch.exe (build the mingw-x64 and mingw-i686 presets)";
}

}  // namespace
