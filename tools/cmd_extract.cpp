// kura extract: write every entry under a target directory. Names are
// checked before anything is written, and each file gets its name only
// when complete: unnamed until then where the system allows, else a
// temporary file beside its target that is renamed over it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "files/staged_file.h"
#include "archive/safe_entry_name.h"
#include "files/raw_file.h"
#include "tools/archive_input.h"
#include "tools/progress.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// Refuses the whole archive if any name could leave the target or
// misname a file, before a single byte is written: a name is judged as the
// file system will see it, and one that is not the stored name exactly
// (bytes that are no text, characters the ANSI code page lacks) would put
// the file under another name, or two files under one.
class NameCheck : public ArchiveVisitor {
public:
  bool VisitFile(EKURAArchive&, const WalkItem& item, std::string* error) override {
    Bytes += item.Entry->Length;
    return Check(item, error);
  }
  bool EnterDirectory(const WalkItem& item, std::string* error) override { return Check(item, error); }

  std::uint64_t Bytes = 0;

private:
  static bool Check(const WalkItem& item, std::string* error) {
    const Expected<std::u16string> name = archive_name::DecodeEntryName(*item.Entry);
    if (name.IsOk()) return true;
    const Status why = name.GetStatus();
    const std::string where = InQuotes(EntryNameText(*item.Entry)) + " (at " + InQuotes(item.Path) + ")";
    if (why == StatusCode::InvalidArgument) {
      *error = "refusing unsafe entry name " + where + ": nothing was extracted";
    } else {
      *error = "refusing entry name " + where + ": " + why.Describe() + "; nothing was extracted";
    }
    return false;
  }
};

// Entry data moves in pieces of this size, so that the progress bar keeps
// up with a large entry; the copy itself stays inside the system where it
// can.
constexpr std::uint64_t CopyPieceSize = 0x400000;

class Extractor : public ArchiveVisitor {
public:
  Extractor(const fs::path& target, const PassPhrase& password, Progress& progress)
      : Target(target),
        Password(password),
        Bar(progress),
        Buffer(CopyBufferSize) {}

  bool EnterDirectory(const WalkItem& item, std::string* error) override {
    fs::path directory = Target / PathFromUtf8(item.Path);
    std::error_code ec;
    if (fs::create_directory(directory, ec)) return true;
    // A link in the directory's place would carry the files wherever it
    // points, outside the target.
    std::error_code statusError;
    if (fs::is_symlink(fs::symlink_status(directory, statusError))) {
      *error = "cannot create directory '" + Printable(item.Path) + "': a symbolic link is in its place";
      return false;
    }
    if (!fs::is_directory(directory, statusError)) {
      *error = "cannot create directory '" + Printable(item.Path) + "'" + (ec ? ": " + ec.message() : "");
      return false;
    }
    return true;
  }

  bool VisitFile(EKURAArchive& archive, const WalkItem& item, std::string* error) override {
    const fs::path destination = Target / PathFromUtf8(item.Path);
    // Staged: the file takes its name only when complete, so nothing
    // half-written is ever visible, not even if the process dies.
    EStagedFile out;
    if (out.Open(EString(destination.string().c_str())) != 0) {
      *error = "cannot create a file in the directory of '" + Printable(item.Path) + "'";
      return false;
    }
    if (!WriteEntry(archive, item, out.GetFile(), error)) return false;
    if (out.Commit() == 0) return true;
    *error = "cannot replace '" + Printable(item.Path) + "': " + std::strerror(errno);
    return false;
  }

private:
  bool WriteEntry(EKURAArchive& archive, const WalkItem& item, ERawFile& out, std::string* error) {
    if (archive.OpenEntry(*item.Entry, Password, 1).Failed()) {
      *error = "cannot open entry '" + Printable(item.Path) + "' (encode type " +
               EncodeTypeName(item.Entry->EncodeType) + ")";
      return false;
    }
    const std::uint64_t length = item.Entry->Length;
    std::uint64_t done = 0;
    bool writeFailed = false;
    while (done < length) {
      const std::uint64_t rest = length - done;
      const std::uint64_t piece = rest < CopyPieceSize ? rest : CopyPieceSize;
      const std::uint64_t n = archive.CopyTo(out, piece, Buffer.data(), CopyBufferSize);
      done += n;
      Bar.Advance(n);
      if (n == piece) continue;
      // Either the entry ran short or the disk took less than the archive
      // gave: then the archive has moved past what was written.
      writeFailed = archive.GetLargePosition() > done;
      break;
    }
    const Status check = archive.CloseEntry();
    if (writeFailed) {
      *error = "cannot write '" + Printable(item.Path) + "': disk full or not writable";
      return false;
    }
    if (done != length) {
      *error = "entry '" + Printable(item.Path) + "' is damaged: " + std::to_string(done) + " of " +
               std::to_string(length) + " bytes" + DamageHint(item.Entry->EncodeType);
      return false;
    }
    if (check.Failed()) {
      *error = "entry '" + Printable(item.Path) + "' is damaged: check value does not match" +
               DamageHint(item.Entry->EncodeType);
      return false;
    }
    return true;
  }

  fs::path Target;
  PassPhrase Password;
  Progress& Bar;
  std::vector<std::uint8_t> Buffer;
};

int RunExtract(const Arguments& arguments) {
  KeyedPassword password;
  if (int bad = PasswordOption(arguments, "extract", &password)) return bad;
  if (arguments.Positional.size() != 1) return UsageError("extract", "expected one ARCHIVE or PATCH.EXE");
  const std::string* target = arguments.Value("-C");
  if (!target || target->empty()) return UsageError("extract", "missing -C DIR (the target directory)");

  ArchiveInput input;
  std::string error;
  if (!input.Open(arguments.Positional[0], &error)) return Fail(error);
  NameCheck check;
  if (!WalkArchive(input.Get(), check, &error)) return Fail(error);

  fs::path root = PathFromUtf8(*target);
  std::error_code ec;
  fs::create_directories(root, ec);
  std::error_code statusError;
  if (!fs::is_directory(root, statusError))
    return Fail("cannot create directory '" + Printable(*target) + "'" + (ec ? ": " + ec.message() : ""));

  bool extracted = false;
  {
    Progress bar("extract", check.Bytes, !arguments.Quiet);
    Extractor extractor(root, password.Get(), bar);
    extracted = WalkArchive(input.Get(), extractor, &error);
  }
  return extracted ? ExitSuccess : Fail(error);
}

}  // namespace

const Command ExtractCommand = {
    "extract",
    "ARCHIVE|PATCH.EXE -C DIR [--password P [--password-codepage CP]]",
    "write every entry under DIR, creating directories",
    "  -C DIR         the target directory (created if missing)\n"
    "  --password P   the pass phrase of enciphered entries\n"
    "  --password-codepage CP\n"
    "                 the code page the ciphers key P in: cp932 (the default, as\n"
    "                 on Windows) or utf-8 (as kura did before it keyed in cp932)\n"
    "Entry names that could leave DIR or misname a file (empty, '.', '..',\n"
    "containing '\\', '/', ':' or control characters, ending with a dot or a\n"
    "space, Windows device names), and names that are not valid text or that\n"
    "the ANSI code page cannot hold exactly, are refused before anything is\n"
    "written.\n"
    "Each file appears under its name only when complete; a file of that name\n"
    "is replaced in one step.\n",
    {{"-C", true}, {"--password", true}, {"--password-codepage", true}},
    RunExtract,
};

}  // namespace kura_tool
