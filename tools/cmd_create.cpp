// kura create: store a directory tree as an archive, its files stored with
// one encode type (raw unless --encode says otherwise). Every
// name is checked first: a name the ANSI code page cannot hold, or two names
// of one directory that differ only in case, would be stored altered or
// merged into one entry, and a name that kura extract and the patcher
// refuse would make an archive nobody can unpack; the archive is not made.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "files/staged_file.h"
#include "archive/archive_name.h"
#include "archive/safe_entry_name.h"
#include "tools/archive_input.h"
#include "tools/progress.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// One file or directory found by Scan. A directory keeps its Children in archive order and has
// Size 0.
struct SourceNode {
  std::string Name;     // system ANSI code page
  std::string Display;  // the path shown in messages ('/' separators)
  fs::path Path;
  bool Directory = false;
  std::uint64_t Size = 0;
  // Stays all zeros when StoreTime cannot read the time.
  std::uint8_t Time[8] = {};
  std::vector<SourceNode> Children;
};

// Local time in the stored layout: second, minute, hour, weekday (0 =
// Sunday), day, month, year (16 bits).
void StoreTime(const fs::path& path, std::uint8_t* time) {
  // On any failure the function returns without touching time, so the zeroed default stays.
  std::error_code ec;
  fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return;
  // Converts the file clock to the system clock, then to time_t, so that localtime can split it
  // into fields.
  auto system = std::chrono::file_clock::to_sys(written);
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
  const std::tm* local = std::localtime(&seconds);
  if (!local) return;
  // tm_year counts from 1900 and tm_mon from 0, so the stored year is the full year and the month
  // runs 1 to 12. The year goes in low byte first.
  unsigned year = unsigned(local->tm_year + 1900);
  const std::uint8_t fields[8] = {std::uint8_t(local->tm_sec),  std::uint8_t(local->tm_min),
                                  std::uint8_t(local->tm_hour), std::uint8_t(local->tm_wday),
                                  std::uint8_t(local->tm_mday), std::uint8_t(local->tm_mon + 1),
                                  std::uint8_t(year),           std::uint8_t(year >> 8)};
  std::copy(fields, fields + 8, time);
}

std::string Utf8Of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Depth-first scan. prefix is the display path of the parent ending in '/', depth starts at 0, and
// bytes totals the file sizes for the progress bar.
bool Scan(const fs::path& directory, const std::string& prefix, int depth, std::vector<SourceNode>* out,
          std::uint64_t* bytes, std::string* error) {
  if (depth > MaxDirectoryDepth) {
    *error = "directories nest deeper than " + std::to_string(MaxDirectoryDepth) + " levels at '" + Printable(prefix) + "'";
    return false;
  }
  std::error_code ec;
  fs::directory_iterator it(directory, ec), end;
  if (ec) {
    *error = "cannot read directory '" + Printable(Utf8Of(directory)) + "': " + ec.message();
    return false;
  }
  // increment(ec) ends the loop on an iteration error, which is then reported below, rather than
  // throwing.
  for (; it != end; it.increment(ec)) {
    SourceNode node;
    node.Path = it->path();
    std::string systemName = Utf8Of(node.Path.filename());
    node.Display = prefix + systemName;
    // The archive name is the ANSI code page form; a name it cannot hold is refused, not stored
    // altered.
    if (!archive_name::FromSystemName(systemName.c_str(), &node.Name)) {
      *error = "cannot store '" + Printable(node.Display) +
               "': its name cannot be represented in the ANSI code page; the archive was not created";
      return false;
    }
    std::u16string wide;
    // The same safety rule that extract applies is run on the UTF-16 form of the name.
    if (!archive_name::DecodeUTF8(systemName, &wide) || !archive_name::IsSafeEntryName(wide)) {
      *error = "cannot store '" + Printable(node.Display) +
               "': kura extract and the patcher refuse its name (a device name, '\\', ':', a control character, "
               "or a trailing dot or space); the archive was not created";
      return false;
    }
    // status follows symbolic links, so a link to a directory is scanned as a directory and a link
    // to a file is stored as that file.
    fs::file_status status = it->status(ec);
    if (fs::is_directory(status)) {
      node.Directory = true;
      if (!Scan(node.Path, node.Display + "/", depth + 1, &node.Children, bytes, error)) return false;
    } else if (fs::is_regular_file(status)) {
      // The size goes into both the entry and the total shown by the progress bar.
      node.Size = it->file_size(ec);
      *bytes += node.Size;
    } else {
      *error = "cannot store '" + Printable(node.Display) + "': not a regular file or directory";
      return false;
    }
    StoreTime(node.Path, node.Time);
    out->push_back(std::move(node));
  }
  if (ec) {
    *error = "cannot read directory '" + Printable(Utf8Of(directory)) + "': " + ec.message();
    return false;
  }
  // The archive's order; equal neighbours would become one entry.
  std::stable_sort(out->begin(), out->end(), [](const SourceNode& a, const SourceNode& b) {
    // Stable and case-insensitive, so names that differ only in case end up next to each other.
    return CompareNoCase(a.Name.c_str(), b.Name.c_str()) < 0;
  });
  // After the sort, any clash is between neighbours. For example, "Readme" and "README" sit side
  // by side and are caught here.
  for (std::size_t i = 1; i < out->size(); ++i) {
    if (CompareNoCase((*out)[i - 1].Name.c_str(), (*out)[i].Name.c_str()) == 0) {
      *error = "cannot store both '" + Printable((*out)[i - 1].Display) + "' and '" + Printable((*out)[i].Display) +
               "': names of one directory must differ in more than the case of letters; the archive was not created";
      return false;
    }
  }
  return true;
}

// Builds one level's entry list from the scanned nodes. Directories are stored raw with length 0.
// Any failure to name or insert an entry fails the whole list.
bool FillList(const std::vector<SourceNode>& nodes, std::uint32_t encodeType, EKURAArchive::EFileList* list) {
  for (const SourceNode& node : nodes) {
    std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
    if (!entry || !entry->SetName(node.Name.data(), std::uint32_t(node.Name.size()))) return false;
    entry->Attribute = node.Directory ? AttributeDirectory : 0;
    entry->EncodeType = node.Directory ? EncodeRaw : encodeType;
    entry->Length = node.Directory ? 0 : node.Size;
    std::copy(node.Time, node.Time + 8, entry->FileTime);
    if (!list->InsertSorted(node.Name.c_str(), std::move(entry))) return false;
  }
  return true;
}

// Writes file data in the order Scan sorted, one level at a time. It must follow the same order as
// the entry lists that FillList gave the archive.
class Writer {
public:
  Writer(EKURAArchive& archive, const CreateOptions& options, Progress& progress)
      : Archive(archive), Options(options), Bar(progress), Buffer(CopyBufferSize) {}

  bool WriteLevel(const std::vector<SourceNode>& nodes, std::string* error) {
    for (const SourceNode& node : nodes) {
      if (!(node.Directory ? WriteDirectory(node, error) : WriteFile(node, error))) return false;
    }
    return true;
  }

private:
  // The children's list is filled and handed over by DescendDirectory before any child is written,
  // and AscendDirectory closes the level afterwards.
  bool WriteDirectory(const SourceNode& node, std::string* error) {
    EKURAArchive::EFileList children;
    if (!FillList(node.Children, Options.EncodeType, &children) || Archive.DescendDirectory(node.Name.c_str(), &children) != 0) {
      *error = "cannot write directory '" + Printable(node.Display) + "'";
      return false;
    }
    if (!WriteLevel(node.Children, error)) return false;
    if (Archive.AscendDirectory() != 0) {
      *error = "cannot write the directory record of '" + Printable(node.Display) + "'";
      return false;
    }
    return true;
  }

  bool WriteFile(const SourceNode& node, std::string* error) {
    ERawFile in;
    if (in.Open(node.Path.string().c_str(), modeRead | shareRead) != 0) {
      *error = "cannot open '" + Printable(node.Display) + "'";
      return false;
    }
    // The level's own entry of that name takes what the file becomes.
    const EKURAArchive::EFileEntry* entry = Archive.FindFile(node.Name.c_str());
    // The entry is looked up in the level the archive currently has open, the list given by Open
    // or DescendDirectory.
    if (!entry || Archive.OpenEntry(*entry, Options.Password, 1).Failed()) {
      *error = "cannot write entry '" + Printable(node.Display) + "'";
      return false;
    }
    for (;;) {
      std::uint32_t n = in.Read(Buffer.data(), CopyBufferSize);
      if (n == 0) break;
      if (Archive.Write(Buffer.data(), n) != n) {
        // The entry is closed before returning, so that the archive is not left with an open file.
        Archive.CloseFile();
        *error = "cannot write entry '" + Printable(node.Display) + "': disk full or not writable";
        return false;
      }
      Bar.Advance(n);
    }
    // A failure on closing counts like a failed write.
    if (Archive.CloseFile() != 0) {
      *error = "cannot write entry '" + Printable(node.Display) + "': disk full or not writable";
      return false;
    }
    return true;
  }

  EKURAArchive& Archive;
  const CreateOptions& Options;
  Progress& Bar;
  // Allocated once, with CopyBufferSize bytes, and reused for every file.
  std::vector<std::uint8_t> Buffer;
};

// Writes the archive into `file`, a new file open for writing.
bool WriteArchive(OSLFileObject& file, const std::vector<SourceNode>& tree, std::uint64_t bytes,
                  const CreateOptions& options, std::string* error) {
  EKURAArchive::EFileList root;
  EKURAArchive archive;
  // The root list must be ready before Open, which takes it as the top level.
  if (!FillList(tree, options.EncodeType, &root) || archive.Open(&file, &root) != 0) {
    *error = "cannot write the archive";
    return false;
  }
  bool written = false;
  {
    Progress bar("create", bytes, !options.Quiet);
    Writer writer(archive, options, bar);
    written = writer.WriteLevel(tree, error);
  }
  archive.Close();
  // Checked only when every write seemed to succeed, so the first error message is kept.
  if (written && archive.HasWriteFailed()) {
    *error = "cannot write the archive: disk full or not writable";
    written = false;
  }
  return written;
}

int RunCreate(const Arguments& arguments) {
  CreateOptions options;
  options.Quiet = arguments.Quiet;
  // A nonzero result is already the exit code of a usage error.
  if (int bad = EncodeOption(arguments, "create", &options.EncodeType)) return bad;
  KeyedPassword password;
  if (int bad = PasswordOption(arguments, "create", &password)) return bad;
  // A password given for a type that does not use it would suggest a
  // protection the archive does not have.
  if (password.Given && !ekuraIsEncipheredType(options.EncodeType)) {
    return UsageError("create", "--password needs an enciphered --encode type (bshf_crypt, vuzer_crypt, crypt32 or vuzer_crypt32)");
  }
  options.Password = password.Get();
  if (arguments.Positional.size() != 2) return UsageError("create", "expected ARCHIVE and DIR");
  fs::path archivePath = PathFromUtf8(arguments.Positional[0]);
  fs::path source = PathFromUtf8(arguments.Positional[1]);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return Fail(InQuotes(arguments.Positional[1]) + " is not a directory");

  std::vector<SourceNode> tree;
  std::uint64_t bytes = 0;
  std::string error;
  // The whole tree is scanned and checked before the archive file is created, so a refused name
  // leaves nothing behind.
  if (!Scan(source, "", 0, &tree, &bytes, &error)) return Fail(error);

  // Staged beside its final name, which it takes only when complete: a
  // failure, or the process dying midway, never leaves a half-written
  // archive, and an archive that was there stays as it was.
  EStagedFile staged;
  if (staged.Open(EString(archivePath.string().c_str())) != 0) {
    return Fail(InQuotes(arguments.Positional[0]) + ": cannot create the archive file");
  }
  if (!WriteArchive(staged.GetFile(), tree, bytes, options, &error)) {
    return Fail(InQuotes(arguments.Positional[0]) + ": " + error);
  }
  // Commit gives the staged file its final name. On failure errno describes why.
  if (staged.Commit() != 0) {
    return Fail("cannot create '" + Printable(arguments.Positional[0]) + "': " + std::strerror(errno));
  }
  return ExitSuccess;
}

}  // namespace

// Does the same scan and write into a file the caller supplies, with no staging and no option
// parsing.
bool CreateArchiveFile(const fs::path& source, OSLFileObject& file, const CreateOptions& options, std::string* error) {
  std::vector<SourceNode> tree;
  std::uint64_t bytes = 0;
  return Scan(source, "", 0, &tree, &bytes, error) && WriteArchive(file, tree, bytes, options, error);
}

// In the option list, true marks options that take a value.
const Command CreateCommand = {
    "create",
    "ARCHIVE DIR [--encode TYPE] [--password P [--password-codepage CP]]",
    "store the tree under DIR as an archive",
    "  --encode TYPE   how files are stored: raw (default), vuzer_code (compressed),\n"
    "                  bshf_crypt, vuzer_crypt (compressed), crypt32, vuzer_crypt32\n"
    "                  (compressed) -- the last four enciphered\n"
    "  --password P    the pass phrase of the enciphered types; test and extract\n"
    "                  need the same one\n"
    "  --password-codepage CP\n"
    "                  the code page the ciphers key P in: cp932 (the default, as\n"
    "                  on Windows) or utf-8 (as kura did before it keyed in cp932)\n"
    "Fails, naming the file, when a name cannot be represented in the ANSI code\n"
    "page, two names of one directory differ only in case, or kura extract would\n"
    "refuse a name. ARCHIVE appears only when complete, replacing a file of that\n"
    "name in one step.\n",
    {{"--encode", true}, {"--password", true}, {"--password-codepage", true}},
    RunCreate,
};

}  // namespace kura_tool
