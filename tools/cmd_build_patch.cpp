// kura build-patch: the patcher stub with an archive as its "IDR_ARCHIVE"
// resource of type name "RT_RCDATA", and the patch's version in its version
// resources. With --base, the archive holds only what a release changed.
// Everything is checked before OUT is touched, and OUT appears only
// complete (staged beside it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "files/staged_file.h"
#include "archive/archive.h"
#include "archive/safe_entry_name.h"
#include "archive/sha256.h"
#include "files/exe_image_file.h"
#include "files/memory_file.h"
#include "files/pe_resource_writer.h"
#include "files/pe_version_block.h"
#include "files/raw_file.h"
#include "patch/patch_data.h"
#include "patch/product.h"
#include "patch/version_resource.h"
#include "text/encoding/code_page_932.h"
#include "tools/archive_input.h"
#include "tools/output_file.h"
#include "tools/release_diff.h"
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

// --- The patch's version ---------------------------------------------------------

// The version the patch brings and the oldest it applies to.
struct VersionOptions {
  VersionNumber Version;
  std::optional<VersionNumber> Required;
};

// --version (default PatchVersion) and --requires. ExitSuccess, or the usage
// error it reported.
int ParseVersionOptions(const Arguments& arguments, VersionOptions* options) {
  const std::string* versionArg = arguments.Value("--version");
  Expected<VersionNumber> version = VersionNumber::Parse(versionArg ? *versionArg : std::string(PatchVersion));
  if (!version.IsOk())
    return UsageError("build-patch", "--version " + InQuotes(*versionArg) + ": " + version.GetStatus().Describe());
  options->Version = version.Take();
  if (const std::string* requiresArg = arguments.Value("--requires")) {
    Expected<VersionNumber> required = VersionNumber::Parse(*requiresArg);
    if (!required.IsOk())
      return UsageError("build-patch", "--requires " + InQuotes(*requiresArg) + ": " + required.GetStatus().Describe());
    // Such a patch would refuse every installation.
    if (*required > options->Version)
      return UsageError("build-patch", "--requires " + *requiresArg + " is newer than the patch's version " +
                                           options->Version.GetText());
    options->Required = required.Take();
  }
  return ExitSuccess;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::vector<std::uint8_t> TextBytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// The stub's version block, if it has one, made to say the patch's version:
// "Patch TEXT", the numbers derived from TEXT, the product version TEXT.
// Null on success, else what is wrong.
std::optional<std::string> RewriteVersionBlock(EPEResourceWriter& writer, const VersionNumber& version) {
  const EPEResourceKey type = EPEResourceKey::FromId(exeResourceTypeVersion);
  const EPEResourceKey name = EPEResourceKey::FromId(1);
  const std::vector<std::uint8_t>* bytes = writer.FindResource(type, name);
  if (!bytes) return std::nullopt;
  Expected<EPEVersionBlock> block = EPEVersionBlock::Parse(*bytes);
  if (!block.IsOk()) return std::string(block.GetStatus().Describe());
  block->SetString(u"FileDescription", u"Patch " + Widen(version.GetText()));
  block->SetString(u"FileVersion", Widen(version.ResourceNumbersText()));
  block->SetString(u"ProductVersion", Widen(version.GetText()));
  block->SetFileVersion(version.ResourceNumbers());
  block->SetProductVersion(version.ResourceNumbers());
  Expected<std::vector<std::uint8_t>> written = block->Write();
  if (!written.IsOk()) return std::string(written.GetStatus().Describe());
  writer.SetResource(type, name, PatchDataWrittenLanguage, written.Take());
  return std::nullopt;
}

// The patch's version resources, which the patcher reads at run time, and
// its version block. Null on success, else what is wrong.
std::optional<std::string> StampVersions(EPEResourceWriter& writer, const VersionOptions& versions) {
  const EPEResourceKey type = ResourceName(PatchDataResourceType);
  writer.SetResource(type, ResourceName(PatchVersionResourceName), PatchDataWrittenLanguage,
                     TextBytes(versions.Version.GetText()));
  // A stub that was a patch itself may carry a requirement of its own.
  if (versions.Required)
    writer.SetResource(type, ResourceName(RequiredVersionResourceName), PatchDataWrittenLanguage,
                       TextBytes(versions.Required->GetText()));
  else
    writer.RemoveResource(type, ResourceName(RequiredVersionResourceName));
  return RewriteVersionBlock(writer, versions.Version);
}

// --- The archive of what changed -------------------------------------------------

// Says what the patch carries, and warns of what it cannot do.
void ReportReleaseDiff(const ReleaseDiff& diff, const std::string& oldArg, bool quiet) {
  if (!quiet) {
    for (const std::string& path : diff.Added) std::printf("added     %s\n", Printable(path).c_str());
    for (const std::string& path : diff.Changed) std::printf("changed   %s\n", Printable(path).c_str());
    std::printf("%zu added, %zu changed, %zu unchanged (left out), %zu removed\n", diff.Added.size(),
                diff.Changed.size(), diff.Unchanged.size(), diff.Removed.size());
  }
  for (const std::string& path : diff.Removed)
    std::fprintf(stderr, "%s: warning: %s is in %s but not in the new release: a patch cannot remove it\n", ToolName,
                 InQuotes(path).c_str(), InQuotes(oldArg).c_str());
  for (const std::string& path : diff.EmptyNewFolders)
    std::fprintf(stderr, "%s: warning: the new folder %s holds no file and is left out: the patcher creates no folders\n",
                 ToolName, InQuotes(path).c_str());
}

// The files of `source` that are new or changed against `base`, which the
// archive is then made of. ExitSuccess, or the failure it reported.
int SelectChangedFiles(const fs::path& source, const std::string& baseArg, bool quiet, std::set<std::string>* files) {
  const fs::path base = PathFromUtf8(baseArg);
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return Fail(InQuotes(baseArg) + " is not a directory");
  ReleaseDiff diff;
  std::string error;
  if (!CompareReleases(base, source, &diff, &error)) return Fail(error);
  ReportReleaseDiff(diff, baseArg, quiet);
  if (diff.Added.empty() && diff.Changed.empty())
    return Fail("no file of the new release is new or changed against " + InQuotes(baseArg) + ": no patch to make");
  files->insert(diff.Added.begin(), diff.Added.end());
  files->insert(diff.Changed.begin(), diff.Changed.end());
  return ExitSuccess;
}

// --- The command ----------------------------------------------------------------------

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
  const std::string* baseArg = arguments.Value("--base");
  if (archiveArg && baseArg) return UsageError("build-patch", "--base applies to --from only");
  CreateOptions options;
  options.Quiet = arguments.Quiet;
  if (int bad = EncodeOption(arguments, "build-patch", &options.EncodeType)) return bad;
  VersionOptions versions;
  if (int bad = ParseVersionOptions(arguments, &versions)) return bad;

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
  // Its signature would not match the patch.
  if (writer.IsSigned()) {
    if (!arguments.Has("--strip-signature"))
      return Fail("the stub " + InQuotes(*stubArg) +
                  " is signed, and the signature would not match the patch: use --strip-signature, and sign the patch");
    writer.DropSignature();
  }
  if (const std::optional<std::string> wrong = StampVersions(writer, versions))
    return Fail("the stub " + InQuotes(*stubArg) + " cannot be used: " + *wrong);

  std::vector<std::uint8_t> archive;
  if (archiveArg) {
    const fs::path archivePath = PathFromUtf8(*archiveArg);
    if (!IsArchive(archivePath)) return Fail(InQuotes(*archiveArg) + " is not an archive, or its root directory is damaged");
    if (!ReadWhole(archivePath, &archive)) return Fail("cannot read " + InQuotes(*archiveArg));
  } else {
    const fs::path source = PathFromUtf8(*fromArg);
    if (!fs::is_directory(source, ec)) return Fail(InQuotes(*fromArg) + " is not a directory");
    std::set<std::string> changed;
    if (baseArg) {
      if (int failed = SelectChangedFiles(source, *baseArg, arguments.Quiet, &changed)) return failed;
      options.OnlyFiles = &changed;
    }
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
    "--stub STUB (--from DIR [--base OLD_DIR] [--encode TYPE] | --archive FILE) -o OUT.exe\n"
    "       [--version TEXT] [--requires VERSION] [--strip-signature]",
    "make a patch executable: the stub carrying an archive",
    "  --stub STUB         the patcher executable (PE32 or PE32+)\n"
    "  --from DIR          store the tree under DIR as the archive\n"
    "  --base OLD_DIR      store only the files of DIR that are new or whose bytes\n"
    "                      differ from OLD_DIR (the release the patch applies to);\n"
    "                      a file only OLD_DIR has is warned of (a patch cannot\n"
    "                      remove files), a folder only DIR has is refused (the\n"
    "                      patcher creates no folders)\n"
    "  --encode TYPE       how --from stores files (see kura create --help); the\n"
    "                      patcher reads them without a password\n"
    "  --archive FILE      carry this archive as it is\n"
    "  -o OUT.exe          the patch executable to write (mode 0755)\n"
    "  --version TEXT      the version the patch brings (default " KURA_PATCH_VERSION "): one to\n"
    "                      four numbers joined by dots; stamped into DisplayVersion,\n"
    "                      shown in the dialogs and written into the version block\n"
    "                      (\"Patch TEXT\"; file version numbers: the first number,\n"
    "                      those between, zeros, the last: 1.02 -> 1, 0, 0, 2)\n"
    "  --requires VERSION  the patch refuses installations older than VERSION\n"
    "                      (exit code 5), as it refuses newer ones than itself\n"
    "  --strip-signature   build from a signed stub, leaving its signature out\n"
    "The stub's other resources are kept byte for byte; an archive it already\n"
    "carries is replaced. OUT.exe is written only when everything succeeded.\n"
    "A signed stub is refused without --strip-signature: its signature would\n"
    "not match the patch. Sign the patch itself (see README.md).\n",
    {{"--stub", true},
     {"--from", true},
     {"--base", true},
     {"--archive", true},
     {"--encode", true},
     {"-o", true},
     {"--version", true},
     {"--requires", true},
     {"--strip-signature", false}},
    RunBuildPatch,
};

}  // namespace kura_tool
