/*
 * Writes and reads the patch journal's text. FormatJournalPlan builds the records up to "planned".
 * ParseJournal cuts text at each '\n' and passes every whole line, with its index, to ParseLine:
 * the header records are taken by position, then change records until "planned", then marks until
 * "commit". EPatchJournal::Create formats the plan and parses it back before creating the file,
 * which it writes in pieces and forces to the disk with its folder. The Mark methods append single
 * records, and OpenExisting truncates at CompleteLength so that appends follow the last whole
 * record.
 */
#include "patch/patch_journal.h"

#include <charconv>

#include "core/heap_failures.h"
#include "core/utf8.h"
#include "files/file_status.h"
#include "platform/file_system.h"
#include "platform/path_separator.h"

namespace {

constexpr std::string_view Signature = "kura-patch-journal 1";
constexpr std::string_view InstallRecord = "install ";
constexpr std::string_view VersionRecord = "version ";
constexpr std::string_view VersionUnchanged = "unchanged";
constexpr std::string_view VersionAbsent = "absent";
constexpr std::string_view ReplaceRecord = "replace ";
constexpr std::string_view CreateRecord = "create ";
constexpr std::string_view PlannedRecord = "planned ";
constexpr std::string_view DoneRecord = "done ";
constexpr std::string_view UndoneRecord = "undone ";
constexpr std::string_view CommitRecord = "commit";

// No real journal comes near this: a quarter of a GiB holds millions of
// changes.
constexpr std::uint64_t JournalSizeLimit = 0x10000000;
// Also the largest piece Append writes at a time, and the size of Read's stack buffer.
constexpr std::uint32_t ReadPiece = 0x10000;

constexpr char NotAJournal[] = "not a patch journal, or a damaged one";
constexpr char JournalNotRead[] = "memory ran out while the journal was read";
constexpr char JournalTooLarge[] = "too large for a patch journal";
constexpr char JournalNotWritten[] = "the journal could not be written";
constexpr char JournalNotFlushed[] = "the journal could not be forced to the disk";

// The only separator IsJournalPath lets between parts; '/' and '\' otherwise count as forbidden
// characters.
constexpr char16_t Separator = char16_t(platform::DirectorySeparator);

// Copies by the converted length rather than up to a terminator.
std::string Utf8(const EWideString& text) {
  const EString bytes = UnicodeToUTF8(text);
  return std::string(bytes.GetText(), bytes.GetLength());
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff". No bytes give "-",
// so the record still has a field after its space, and ParseHex reads "-" back as empty.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text.empty() ? "-" : text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Clears the output first. Odd lengths and uppercase digits fail, because HexDigit knows only
// '0'-'9' and 'a'-'f': "0A" is refused.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// A decimal number without sign or leading zeros.
bool ParseNumber(std::string_view text, std::uint32_t* value) {
  // One spelling per number: "07" fails and "0" passes. from_chars refuses values beyond 32 bits,
  // and the end check refuses trailing text such as "3x".
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "unchanged" clears Version, and "absent" stores a default SavedValue. Otherwise the text is
// "<type> <hex>": "4 0a0b" gives Type 4, Data {0x0a, 0x0b} and Present true.
bool ParseVersion(std::string_view text, JournalContents* contents) {
  if (text == VersionUnchanged) {
    contents->Version.reset();
    return true;
  }
  ERegistryKey::SavedValue saved;
  if (text == VersionAbsent) {
    contents->Version = saved;
    return true;
  }
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !ParseNumber(text.substr(0, space), &saved.Type)) return false;
  if (!ParseHex(text.substr(space + 1), &saved.Data)) return false;
  saved.Present = true;
  contents->Version = saved;
  return true;
}

// "<n> <path>" of change n, which must come next.
bool ParseChange(std::string_view text, JournalChangeKind kind, JournalContents* contents) {
  const std::size_t space = text.find(' ');
  std::uint32_t number = 0;
  if (space == std::string_view::npos || !ParseNumber(text.substr(0, space), &number)) return false;
  // Change numbers must run 0, 1, 2 in order. A first record "replace 1 x" fails, and so does a
  // repeated number.
  if (number != contents->Changes.size()) return false;
  const std::string_view path = text.substr(space + 1);
  JournalChange change;
  change.Kind = kind;
  change.Path = UTF8ToUnicode(path.data(), static_cast<std::uint32_t>(path.size()));
  // An empty path, which a conversion that ran out of memory leaves, fails here; ParseJournal then
  // reports it as OutOfMemory.
  if (!IsJournalPath(change.Path)) return false;
  contents->Changes.push_back(change);
  return true;
}

// "<n>" of a planned change.
bool ParseMark(std::string_view text, const JournalContents& contents, std::uint32_t* number) {
  // The number must name a change already listed, so Done and Undone, sized at "planned", are
  // indexed in range.
  return ParseNumber(text, number) && *number < contents.Changes.size();
}

bool ParseLine(std::string_view line, std::size_t index, JournalContents* contents) {
  if (index == 0) return line == Signature;
  if (index == 1) {
    if (!StartsWith(line, InstallRecord)) return false;
    const std::string_view path = line.substr(InstallRecord.size());
    // The install path is taken unchecked; it is informative only.
    contents->InstallDirectory = UTF8ToUnicode(path.data(), static_cast<std::uint32_t>(path.size()));
    return true;
  }
  if (index == 2) return StartsWith(line, VersionRecord) && ParseVersion(line.substr(VersionRecord.size()), contents);
  if (!contents->Complete) {
    if (StartsWith(line, ReplaceRecord))
      return ParseChange(line.substr(ReplaceRecord.size()), JournalChangeKind::Replace, contents);
    if (StartsWith(line, CreateRecord))
      return ParseChange(line.substr(CreateRecord.size()), JournalChangeKind::Create, contents);
    std::uint32_t count = 0;
    // Any record other than replace, create or "planned <count>" before the plan is complete is
    // damage. The count must equal the changes read: two changes and "planned 3" fail.
    if (!StartsWith(line, PlannedRecord) || !ParseNumber(line.substr(PlannedRecord.size()), &count)) return false;
    if (count != contents->Changes.size()) return false;
    contents->Complete = true;
    // Sized only here, so every mark that ParseMark accepts has a slot.
    contents->Done.assign(count, false);
    contents->Undone.assign(count, false);
    return true;
  }
  if (contents->Committed) return false;  // nothing follows the commit mark
  std::uint32_t number = 0;
  if (StartsWith(line, DoneRecord)) {
    if (!ParseMark(line.substr(DoneRecord.size()), *contents, &number)) return false;
    // A repeated "done n" is accepted and leaves the flag set.
    contents->Done[number] = true;
    return true;
  }
  if (StartsWith(line, UndoneRecord)) {
    if (!ParseMark(line.substr(UndoneRecord.size()), *contents, &number)) return false;
    contents->Undone[number] = true;
    return true;
  }
  if (line == CommitRecord) {
    contents->Committed = true;
    return true;
  }
  return false;
}

}  // namespace

// Pretends a separator follows the last unit, so the final part is checked like the others. With
// '\' as the separator, "bin\app.dll" passes, while "bin\\x" (an empty part) and "\x" (absolute)
// fail.
bool IsJournalPath(const EWideString& path) {
  const std::uint32_t length = path.GetLength();
  if (length == 0) return false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i <= length; ++i) {
    const char16_t unit = i < length ? path[i] : Separator;
    if (unit == Separator) {
      const std::uint32_t part = i - start;
      if (part == 0) return false;  // empty, or absolute
      if (part == 1 && path[start] == u'.') return false;
      if (part == 2 && path[start] == u'.' && path[start + 1] == u'.') return false;
      start = i + 1;
      continue;
    }
    // Rejects control characters, DEL, ':' (a drive or stream) and whichever of '\' or '/' is not
    // the separator.
    if (unit < 0x20 || unit == 0x7F || unit == u':' || unit == u'\\' || unit == u'/') return false;
  }
  return true;
}

// Writes no done, undone or commit records; those come later from the Mark methods.
std::string FormatJournalPlan(const JournalContents& contents) {
  std::string text;
  text += Signature;
  text += '\n';
  text += InstallRecord;
  text += Utf8(contents.InstallDirectory);
  text += '\n';
  text += VersionRecord;
  if (!contents.Version) {
    text += VersionUnchanged;
  } else if (!contents.Version->Present) {
    text += VersionAbsent;
  } else {
    // The type in decimal, a space, then the data in hex, as ParseVersion expects.
    text += std::to_string(contents.Version->Type) + " " + HexOf(contents.Version->Data);
  }
  text += '\n';
  for (std::size_t i = 0; i < contents.Changes.size(); ++i) {
    const JournalChange& change = contents.Changes[i];
    text += change.Kind == JournalChangeKind::Replace ? ReplaceRecord : CreateRecord;
    text += std::to_string(i) + " " + Utf8(change.Path) + "\n";
  }
  text += PlannedRecord;
  text += std::to_string(contents.Changes.size()) + "\n";
  return text;
}

Expected<JournalContents> ParseJournal(std::string_view text) {
  // A path whose conversion ran out of memory reads as an empty one, which
  // no journal holds: that is no damage, and a later run may still recover.
  const std::uint64_t failures = HeapFailureCount();
  JournalContents contents;
  std::size_t index = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a last record cut short
    const bool parsed = ParseLine(text.substr(start, end - start), index, &contents);
    // Checked before the parse result, so a line that failed only for want of memory is not called
    // damage.
    if (HeapFailureCount() != failures) return Status(StatusCode::OutOfMemory, JournalNotRead);
    if (!parsed) return Status(StatusCode::Damaged, NotAJournal);
    ++index;
    start = end + 1;
    // Advances past each accepted '\n' only, so a last line cut short stays outside
    // CompleteLength, and OpenExisting later cuts it off.
    contents.CompleteLength = start;
  }
  // Cut short before its plan was complete (the run died while writing
  // it): Complete stays false, and the run changed nothing.
  return contents;
}

Status EPatchJournal::Create(const EWideString& path, const EWideString& folder, const JournalContents& plan) {
  // Closes any journal file this object held before.
  Close();
  // A path that lost its text for want of memory would be journalled as
  // another file: the plan must read back as it is.
  const std::uint64_t failures = HeapFailureCount();
  const std::string text = FormatJournalPlan(plan);
  // A round trip: every change must come back with the same kind and path, which catches paths
  // emptied by failed allocations and paths that IsJournalPath refuses.
  Expected<JournalContents> again = ParseJournal(text);
  bool same = again.IsOk() && again->Complete && again->Changes.size() == plan.Changes.size();
  for (std::size_t i = 0; same && i < plan.Changes.size(); ++i) {
    same = again->Changes[i].Kind == plan.Changes[i].Kind && again->Changes[i].Path.Compare(plan.Changes[i].Path) == 0;
  }
  if (!same) {
    // OutOfMemory when the heap failure count rose while the plan was formatted or parsed;
    // otherwise InvalidArgument, for a plan that cannot be journalled as given.
    return Status(HeapFailureCount() != failures ? StatusCode::OutOfMemory : StatusCode::InvalidArgument,
                  JournalNotWritten);
  }
  // CreateNew fails when the file exists, so an older journal is never overwritten.
  if (File.CreateNew(path) != 0) return LastFileStatus(JournalNotWritten);
  if (Status written = Append(text); written.Failed()) return written;
  if (File.Flush() != 0) return LastFileStatus(JournalNotFlushed);
  // Flushes the folder too, so that the new file's name, not only its bytes, is on the disk.
  if (!platform::FlushDirectory(folder.GetText())) return LastFileStatus(JournalNotFlushed);
  return Status::Ok();
}

Status EPatchJournal::Append(const std::string& record) {
  // Appending to a closed journal is refused with InvalidArgument.
  if (!File.IsOpen()) return Status(StatusCode::InvalidArgument);
  std::size_t done = 0;
  while (done < record.size()) {
    const std::size_t rest = record.size() - done;
    // A 70000-byte record goes out as 65536 bytes, then 4464. A short write fails the whole
    // append.
    const std::uint32_t piece = rest < ReadPiece ? static_cast<std::uint32_t>(rest) : ReadPiece;
    const std::uint32_t written = File.Write(record.data() + done, piece);
    if (written != piece) return LastFileStatus(JournalNotWritten);
    done += piece;
  }
  return Status::Ok();
}

Status EPatchJournal::MarkDone(std::uint32_t change) {
  return Append(std::string(DoneRecord) + std::to_string(change) + "\n");
}

Status EPatchJournal::MarkUndone(std::uint32_t change) {
  return Append(std::string(UndoneRecord) + std::to_string(change) + "\n");
}

Status EPatchJournal::MarkCommitted() {
  if (Status written = Append(std::string(CommitRecord) + "\n"); written.Failed()) return written;
  // Only the commit mark is forced; done and undone marks are left to the system.
  return File.Flush() == 0 ? Status::Ok() : LastFileStatus(JournalNotFlushed);
}

Status EPatchJournal::OpenExisting(const EWideString& path, std::uint64_t completeLength) {
  Close();
  if (File.Open(path, modeRead | modeWrite) != 0) return LastFileStatus(JournalNotWritten);
  // Seeking to completeLength and setting the end of file there drops a partial last record. On
  // failure the file is closed, so IsOpen reports false.
  if (File.SeekLarge(static_cast<std::int64_t>(completeLength), seekBegin) != completeLength ||
      File.SetEndOfFile() != 0) {
    const Status cause = LastFileStatus(JournalNotWritten);
    Close();
    return cause;
  }
  return Status::Ok();
}

void EPatchJournal::Close() { File.Close(); }

Expected<JournalContents> EPatchJournal::Read(const EWideString& path) {
  const std::uint64_t failures = HeapFailureCount();
  ERawFile file;
  if (file.Open(path, modeRead) != 0) {
    // A rise in the heap failure count means the open failed for want of memory, not because the
    // file was missing.
    if (HeapFailureCount() != failures) return Status(StatusCode::OutOfMemory, JournalNotRead);
    return LastFileStatus();
  }
  const std::uint64_t length = file.GetLargeLength();
  // Refuses a file already over the limit before reading anything.
  if (length > JournalSizeLimit) return Status(StatusCode::LimitExceeded, JournalTooLarge);
  std::string text;
  char piece[ReadPiece];
  // Read to the end whatever the length said, but never past the limit.
  for (;;) {
    const std::uint32_t got = file.Read(piece, sizeof piece);
    text.append(piece, got);
    // Checked again after every piece, since the file may be longer than its length said.
    if (text.size() > JournalSizeLimit) return Status(StatusCode::LimitExceeded, JournalTooLarge);
    // A read shorter than the piece ends the loop, and the text so far is parsed.
    if (got < sizeof piece) break;
  }
  return ParseJournal(text);
}
