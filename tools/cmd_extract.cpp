// kura extract: write every entry under a target directory. Names are
// checked before anything is written, and each file is written to a
// temporary file beside its target and renamed over it only when complete.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive/safe_entry_name.h"
#include "tools/archive_input.h"
#include "tools/output_file.h"
#include "tools/progress.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// Refuses the whole archive if any name could leave the target or
// misname a file, before a single byte is written.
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
    if (archive_name::IsSafeEntryName(item.Name.c_str())) return true;
    *error = "refusing unsafe entry name '" + Printable(SystemName(item.Name)) + "' (at '" + Printable(item.Path) +
             "'): nothing was extracted";
    return false;
  }
};

class Extractor : public ArchiveVisitor {
public:
  Extractor(const fs::path& target, const char* password, Progress& progress)
      : Target(target), Password(password), Bar(progress), Buffer(CopyBufferSize) {}

  bool EnterDirectory(const WalkItem& item, std::string* error) override {
    fs::path directory = Target / PathFromUtf8(item.Path);
    std::error_code ec;
    fs::create_directory(directory, ec);
    if (!fs::is_directory(directory)) {
      *error = "cannot create directory '" + Printable(item.Path) + "'" + (ec ? ": " + ec.message() : "");
      return false;
    }
    return true;
  }

  bool VisitFile(EKURAArchive& archive, const WalkItem& item, std::string* error) override {
    fs::path destination = Target / PathFromUtf8(item.Path);
    fs::path temporary = TemporaryBeside(destination);
    bool written = WriteEntry(archive, item, temporary, error);
    std::error_code ec;
    if (written) {
      fs::rename(temporary, destination, ec);
      if (ec) {
        *error = "cannot replace '" + Printable(item.Path) + "': " + ec.message();
        written = false;
      }
    }
    if (!written) fs::remove(temporary, ec);
    return written;
  }

private:
  fs::path TemporaryBeside(const fs::path& destination) {
    for (;;) {
      auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      fs::path candidate = destination.parent_path() /
                           (".kura-" + std::to_string(stamp) + "-" + std::to_string(++Counter) + ".tmp");
      std::error_code ec;
      if (!fs::exists(candidate, ec)) return candidate;
    }
  }

  bool WriteEntry(EKURAArchive& archive, const WalkItem& item, const fs::path& temporary, std::string* error) {
    OutputFile out;
    if (!out.Create(temporary.string())) {
      *error = "cannot create a file in the directory of '" + Printable(item.Path) + "'";
      return false;
    }
    if (archive.OpenFile(item.Name.c_str(), Password, 1) != 0) {
      *error = "cannot open entry '" + Printable(item.Path) + "' (encode type " +
               EncodeTypeName(item.Entry->EncodeType) + ")";
      return false;
    }
    std::uint64_t done = 0;
    for (;;) {
      std::uint32_t n = archive.Read(Buffer.data(), CopyBufferSize);
      if (n == 0) break;
      if (!out.Write(Buffer.data(), n)) {
        archive.CloseFile();
        *error = "cannot write '" + Printable(item.Path) + "': disk full or not writable";
        return false;
      }
      done += n;
      Bar.Advance(n);
    }
    int check = archive.CloseFile();
    if (done != item.Entry->Length) {
      *error = "entry '" + Printable(item.Path) + "' is damaged: " + std::to_string(done) + " of " +
               std::to_string(item.Entry->Length) + " bytes" + DamageHint(item.Entry->EncodeType);
      return false;
    }
    if (check != 0) {
      *error = "entry '" + Printable(item.Path) + "' is damaged: check value does not match" +
               DamageHint(item.Entry->EncodeType);
      return false;
    }
    if (!out.Close()) {
      *error = "cannot write '" + Printable(item.Path) + "': disk full or not writable";
      return false;
    }
    return true;
  }

  fs::path Target;
  const char* Password;  // null: none
  Progress& Bar;
  std::vector<std::uint8_t> Buffer;
  unsigned Counter = 0;
};

int RunExtract(const Arguments& arguments) {
  std::string password;
  bool hasPassword = false;
  if (int bad = PasswordOption(arguments, "extract", &password, &hasPassword)) return bad;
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
  if (!fs::is_directory(root)) return Fail("cannot create directory '" + Printable(*target) + "'");

  bool extracted = false;
  {
    Progress bar("extract", check.Bytes, !arguments.Quiet);
    Extractor extractor(root, hasPassword ? password.c_str() : nullptr, bar);
    extracted = WalkArchive(input.Get(), extractor, &error);
  }
  return extracted ? ExitSuccess : Fail(error);
}

}  // namespace

const Command ExtractCommand = {
    "extract",
    "ARCHIVE|PATCH.EXE -C DIR [--password P]",
    "write every entry under DIR, creating directories",
    "  -C DIR         the target directory (created if missing)\n"
    "  --password P   the pass phrase of enciphered entries\n"
    "Entry names that could leave DIR or misname a file (empty, '.', '..',\n"
    "containing '\\', '/', ':' or control characters, ending with a dot or a\n"
    "space, Windows device names) are refused before anything is written.\n"
    "Each file is written beside its target and renamed over it when complete.\n",
    {{"-C", true}, {"--password", true}},
    RunExtract,
};

}  // namespace kura_tool
