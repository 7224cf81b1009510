// kura build-patch: the patcher stub with an archive as its "IDR_ARCHIVE"
// resource of type name "RT_RCDATA". Everything is checked before OUT is
// touched, and OUT appears only complete (staged beside it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "files/staged_file.h"
#include "archive/archive.h"
#include "archive/safe_entry_name.h"
#include "archive/sha256.h"
#include "files/memory_file.h"
#include "files/pe_resource_writer.h"
#include "files/raw_file.h"
#include "patch/patch_data.h"
#include "text/encoding/code_page_932.h"
#include "tools/archive_input.h"
#include "tools/output_file.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// A resource name as the writer takes it (the names are ASCII).
EPEResourceKey ResourceName(const char* ascii) {
  return EPEResourceKey::FromName(std::u16string(ascii, ascii + std::strlen(ascii)));
}

// False for anything that is not read to its end, a directory included
// (which opens as a stream but fails its first read).
bool ReadWhole(const fs::path& path, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (!in) return false;
  std::uint8_t piece[CopyBufferSize];
  std::size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) bytes->insert(bytes->end(), piece, piece + n);
  const bool complete = !std::ferror(in);
  std::fclose(in);
  return complete;
}

// Also true for two names of one file (hard links, symbolic links).
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path ra = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path rb = fs::weakly_canonical(b, ec);
  return !ec && ra == rb;
}

bool IsArchive(const fs::path& path) {
  ERawFile file;
  if (file.Open(path.string().c_str(), modeRead | shareRead) != 0) return false;
  EKURAArchive archive;
  const bool opened = archive.Open(&file, nullptr) == 0;
  archive.Close();
  return opened;
}

// The patcher takes every name into the player's ANSI code page, 932, and
// judges it there. A name it would refuse, or one that code page cannot
// hold (installed under another name, or refused, on the player's machine),
// refuses the build instead, naming the file. A name stored without the
// UTF-8 flag is code page 932 bytes to the patcher.
bool CheckNamesForThePlayer(const std::vector<std::uint8_t>& bytes, std::string* error) {
  class NameCheck : public ArchiveVisitor {
  public:
    bool VisitFile(EKURAArchive&, const WalkItem& item, std::string* error) override { return Check(item, error); }
    bool EnterDirectory(const WalkItem& item, std::string* error) override { return Check(item, error); }

  private:
    static bool Check(const WalkItem& item, std::string* error) {
      const EKURAArchive::EFileEntry& entry = *item.Entry;
      std::u16string name;
      if (entry.Attribute & AttributeUTF8Name) {
        Expected<std::u16string> decoded = archive_name::DecodeEntryName(entry);
        if (!decoded.IsOk()) {
          *error = InQuotes(item.Path) + ": the patcher would refuse its name: " + decoded.GetStatus().Describe();
          return false;
        }
        name = decoded.Take();
      } else {
        std::optional<std::u16string> decoded = code_page_932::Decode(entry.GetName());
        if (!decoded) {
          *error = InQuotes(item.Path) + ": its name is stored as bytes that are no text of code page 932";
          return false;
        }
        name = *decoded;
      }
      if (!archive_name::IsSafeEntryName(name)) {
        *error = InQuotes(item.Path) + ": the patcher would refuse its name (a device name, '\\', ':', a control "
                 "character, or a trailing dot or space)";
        return false;
      }
      if (!code_page_932::Encode(name)) {
        *error = InQuotes(item.Path) + ": its name has no form in code page 932, the player's (the patcher "
                 "would install it under another name, or refuse it)";
        return false;
      }
      return true;
    }
  };

  EMemoryFile file;
  file.Create(0);
  EKURAArchive archive;
  if (bytes.size() > 0xFFFFFFFFu || file.Write(bytes.data(), std::uint32_t(bytes.size())) != bytes.size() ||
      file.Seek(0, seekBegin) != 0 || archive.Open(&file, nullptr) != 0) {
    *error = "the archive's names cannot be read";
    return false;
  }
  NameCheck check;
  const bool checked = WalkArchive(archive, check, error);
  archive.Close();
  return checked;
}

int RunBuildPatch(const Arguments& arguments) {
  const std::string* stubArg = arguments.Value("--stub");
  const std::string* fromArg = arguments.Value("--from");
  const std::string* archiveArg = arguments.Value("--archive");
  const std::string* outArg = arguments.Value("-o");
  if (!arguments.Positional.empty()) return UsageError("build-patch", "unexpected argument " + InQuotes(arguments.Positional[0]));
  if (!stubArg) return UsageError("build-patch", "--stub STUB is required");
  if (!outArg) return UsageError("build-patch", "-o OUT.exe is required");
  if (!fromArg == !archiveArg) return UsageError("build-patch", "give exactly one of --from DIR and --archive FILE");
  if (archiveArg && arguments.Value("--encode"))
    return UsageError("build-patch", "--encode applies to --from only: an archive given whole keeps its entries");
  CreateOptions options;
  options.Quiet = arguments.Quiet;
  if (int bad = EncodeOption(arguments, "build-patch", &options.EncodeType)) return bad;

  const fs::path stubPath = PathFromUtf8(*stubArg), outPath = PathFromUtf8(*outArg);
  if (SameFile(stubPath, outPath))
    return Fail(InQuotes(*outArg) + " is the stub itself; choose another output file");
  // Said before any work, and not as a failure to make the archive.
  std::error_code ec;
  const fs::path outDirectory = outPath.parent_path().empty() ? fs::path(".") : outPath.parent_path();
  const fs::file_status outDirectoryStatus = fs::status(outDirectory, ec);
  if (!ec && !fs::is_directory(outDirectoryStatus)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Fail("cannot create " + InQuotes(*outArg) + ": " + ec.message());

  std::vector<std::uint8_t> stub;
  if (!ReadWhole(stubPath, &stub)) return Fail("cannot read the stub " + InQuotes(*stubArg));
  EPEResourceWriter writer;
  if (const char* message = writer.Parse(stub.data(), stub.size()))
    return Fail("the stub " + InQuotes(*stubArg) + " cannot be used: " + message);
  stub.clear();
  stub.shrink_to_fit();

  std::vector<std::uint8_t> archive;
  if (archiveArg) {
    const fs::path archivePath = PathFromUtf8(*archiveArg);
    if (!IsArchive(archivePath)) return Fail(InQuotes(*archiveArg) + " is not an archive, or its root directory is damaged");
    if (!ReadWhole(archivePath, &archive)) return Fail("cannot read " + InQuotes(*archiveArg));
  } else {
    const fs::path source = PathFromUtf8(*fromArg);
    if (!fs::is_directory(source, ec)) return Fail(InQuotes(*fromArg) + " is not a directory");
    // Made in memory: it becomes part of the image anyway.
    EMemoryFile made;
    made.Create(0);
    std::string error;
    if (!CreateArchiveFile(source, made, options, &error)) {
      return Fail("cannot make the archive of " + InQuotes(*fromArg) + (error.empty() ? "" : ": " + error));
    }
    archive.assign(made.GetData(), made.GetData() + made.GetLength());
  }

  std::string nameError;
  if (!CheckNamesForThePlayer(archive, &nameError)) return Fail("cannot build " + InQuotes(*outArg) + ": " + nameError);

  // The archive's digest beside it: the patcher tells damaged patch data
  // before it writes anything.
  const ZededuZU::SHA256Context::Digest digest = ZededuZU::sha256Compute(archive.data(), archive.size());
  writer.SetResource(ResourceName(PatchDataResourceType), ResourceName(PatchDigestResourceName), PatchDataWrittenLanguage,
                     std::vector<std::uint8_t>(digest.begin(), digest.end()));
  // A stub that already carries patch data keeps that resource's language.
  writer.SetResource(ResourceName(PatchDataResourceType), ResourceName(PatchDataResourceName), PatchDataWrittenLanguage,
                     std::move(archive));
  std::vector<std::uint8_t> image;
  if (const char* message = writer.Write(&image)) return Fail("cannot build " + InQuotes(*outArg) + ": " + message);

  // Staged beside OUT, which it replaces only when complete and executable.
  EStagedFile out;
  if (out.Open(EString(outPath.string().c_str())) != 0) {
    return Fail("cannot create " + InQuotes(*outArg) + ": " + std::strerror(errno));
  }
  if (!WriteWhole(out.GetFile(), image.data(), image.size())) return Fail("cannot write " + InQuotes(*outArg) + ": disk full or not writable");
  if (out.GetFile().MakeExecutable() != 0 || out.Commit() != 0) {
    return Fail("cannot create " + InQuotes(*outArg) + ": " + std::strerror(errno));
  }
  return ExitSuccess;
}

}  // namespace

const Command BuildPatchCommand = {
    "build-patch",
    "--stub STUB (--from DIR [--encode TYPE] | --archive FILE) -o OUT.exe",
    "make a patch executable: the stub carrying an archive",
    "  --stub STUB     the patcher executable (PE32 or PE32+, unsigned)\n"
    "  --from DIR      store the tree under DIR as the archive\n"
    "  --encode TYPE   how --from stores files (see kura create --help); the\n"
    "                  patcher reads them without a password\n"
    "  --archive FILE  carry this archive as it is\n"
    "  -o OUT.exe      the patch executable to write (mode 0755)\n"
    "The stub's other resources are kept byte for byte; an archive it already\n"
    "carries is replaced. OUT.exe is written only when everything succeeded.\n",
    {{"--stub", true}, {"--from", true}, {"--archive", true}, {"--encode", true}, {"-o", true}},
    RunBuildPatch,
};

}  // namespace kura_tool
