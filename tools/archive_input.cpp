/*
 * Opens patch data for the read commands, turns open failures and entry names into message text,
 * and walks an archive tree for a visitor. Names reach messages through EntryNameText and then
 * Printable or InQuotes, so control and bidirectional characters appear as \xNN escapes.
 * WalkArchive recurses with DescendInto and AscendDirectory on the archive itself, so the
 * archive's current directory follows the walk and each visitor call runs while its entry's
 * directory is current. One table of encode types serves both name lookup and parsing.
 */
#include "tools/archive_input.h"

#include <cstdio>

#include "archive/archive_name.h"

namespace kura_tool {

// The message names the path exactly as the caller gave it, not the converted EString.
bool ArchiveInput::Open(const std::string& path, std::string* error) {
  if (const std::optional<PatchFailure> failure = Data.OpenFile(EString(path.c_str()))) {
    *error = PatchDataFailureText(path, *failure);
    return false;
  }
  return true;
}

std::string PatchDataFailureText(const std::string& path, const PatchFailure& failure) {
  // Checked before the step because running out of memory can happen at any step, and that step's
  // own reason would then mislead.
  if (failure.Cause == StatusCode::OutOfMemory) return "cannot read " + InQuotes(path) + ": out of memory";
  switch (failure.Step) {
    case PatchStep::OpenPatchFile:
      return "cannot open " + InQuotes(path) + ": " + failure.Reason();
    case PatchStep::ReadExecutable:
      return InQuotes(path) + " is not a usable executable: " + failure.Reason();
    case PatchStep::FindPatchData:
      return InQuotes(path) + " carries no patch data: " + failure.Reason();
    default:
      break;
  }
  // Steps not listed above, such as opening the archive itself, fall through to this generic
  // message.
  return InQuotes(path) + " is not an archive, or its root directory is damaged";
}

std::string SystemName(const std::string& ansiName) { return archive_name::ToSystemName(ansiName.c_str()); }

namespace {

// `bytes` with those from 0x80 up as \xNN.
std::string EscapedBytes(const std::string& bytes) {
  std::string out;
  // ASCII bytes pass unchanged; every byte from 0x80 up becomes four characters, so 0xE9 shows as
  // \xE9.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
  }
  return out;
}

// How many bytes at `text[i]` form a character that a terminal obeys or
// that turns the text around it: a C0 or C1 control, or a bidirectional
// formatting character (the marks, embeddings, overrides and isolates);
// 0 for anything else.
std::size_t ControlLength(const std::string& text, std::size_t i) {
  // Past the end of the text, at() yields 0, which matches none of the tests below, so a truncated
  // multibyte sequence counts as ordinary text and no read goes beyond the string.
  const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const unsigned c = at(0);
  if (c < 0x20 || c == 0x7F) return 1;
  // In UTF-8 the C1 controls are the pairs C2 80 through C2 9F.
  if (c == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;  // U+0080..U+009F
  if (c == 0xD8 && at(1) == 0x9C) return 2;                    // U+061C
  if (c == 0xE2 && at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
    return 3;  // U+200E, U+200F, U+202A..U+202E
  if (c == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;  // U+2066..U+2069
  return 0;
}

}  // namespace

std::string EntryNameText(const EKURAArchive::EFileEntry& entry) {
  std::u16string wide;
  // Reading altered the name: show it as stored, not as the replacement.
  if (entry.NameRead != archive_name::NameConversion::Exact) {
    // The stored bytes are shown as they are when they are valid UTF-8, and escaped otherwise.
    return archive_name::DecodeUTF8(entry.StoredName, &wide) ? entry.StoredName : EscapedBytes(entry.StoredName);
  }
  const std::string name = entry.GetName();
  // Only a name that converts to wide text is converted to the system form; any other name keeps
  // its raw bytes, escaped.
  return archive_name::ToWide(name.c_str(), &wide) ? SystemName(name) : EscapedBytes(name);
}

std::string Printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t control = ControlLength(text, i);
    if (control == 0) {
      out += text[i++];
      continue;
    }
    // Each byte of the control is escaped separately, so U+202E (E2 80 AE) becomes \xE2\x80\xAE.
    for (; control > 0; --control, ++i) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
    }
  }
  return out;
}

std::string InQuotes(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += Printable(text);
  quoted += '\'';
  return quoted;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

struct EncodeTypeInfo {
  const char* Name;
  std::uint32_t Value;
};

constexpr EncodeTypeInfo EncodeTypes[] = {
    {"raw", EncodeRaw},         {"vuzer_code", EncodeVUZERCode}, {"bshf_crypt", EncodeBshfCrypt},
    {"vuzer_crypt", EncodeVUZERCrypt}, {"crypt32", EncodeCrypt32},     {"vuzer_crypt32", EncodeVUZERCrypt32},
};

}  // namespace

std::string EncodeTypeName(std::uint32_t encodeType) {
  for (const EncodeTypeInfo& type : EncodeTypes) {
    if (type.Value == encodeType) return type.Name;
  }
  char text[16];
  // An unknown value prints as eight hex digits, so 7 gives "0x00000007".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(encodeType));
  return text;
}

bool ParseEncodeType(const std::string& name, std::uint32_t* encodeType) {
  for (const EncodeTypeInfo& type : EncodeTypes) {
    if (name == type.Name) {
      *encodeType = type.Value;
      return true;
    }
  }
  return false;
}

std::string DamageHint(std::uint32_t encodeType) {
  return ekuraIsEncipheredType(encodeType) ? " (wrong password, or the entry is damaged)" : "";
}

namespace {

bool WalkLevel(EKURAArchive& archive, ArchiveVisitor& visitor, const std::string& prefix, int depth,
               std::string* error) {
  // The root is depth 0, so depths 0 through MaxDirectoryDepth are walked; the check comes before
  // the level is listed.
  if (depth > MaxDirectoryDepth) {
    *error = "directories nest deeper than " + std::to_string(MaxDirectoryDepth) + " levels at '" + Printable(prefix) + "'";
    return false;
  }
  // The archive's own level, not a copy: it stays in place while the walk
  // descends into its subdirectories and comes back.
  const EKURAArchive::EFileList* level = archive.GetCurrentDirectory();
  if (!level) {
    *error = "cannot list '" + Printable(prefix) + "'";
    return false;
  }
  for (std::uint32_t i = 0; i < level->GetSize(); ++i) {
    // One entry per name, as a listing of the level gives them.
    if (!level->IsListed(i)) continue;
    WalkItem item;
    item.Entry = level->GetAt(i)->Entry.get();
    item.Name = item.Entry->GetName();
    item.Path = prefix + EntryNameText(*item.Entry);
    item.Depth = depth;
    if (!item.Entry->IsDirectory()) {
      if (!visitor.VisitFile(archive, item, error)) return false;
      continue;
    }
    if (!visitor.EnterDirectory(item, error)) return false;
    // The descent happens only after EnterDirectory has accepted the directory; a failed descent
    // stops the walk before LeaveDirectory is called.
    if (archive.DescendInto(*item.Entry).Failed()) {
      *error = "cannot read directory '" + Printable(item.Path) + "/': damaged archive";
      return false;
    }
    if (!WalkLevel(archive, visitor, item.Path + "/", depth + 1, error)) return false;
    // The ascent must succeed before LeaveDirectory runs, so that the rest of this level is read
    // with this level current again.
    if (archive.AscendDirectory() != 0) {
      *error = "cannot return from directory '" + Printable(item.Path) + "/'";
      return false;
    }
    if (!visitor.LeaveDirectory(item, error)) return false;
  }
  return true;
}

}  // namespace

bool WalkArchive(EKURAArchive& archive, ArchiveVisitor& visitor, std::string* error) {
  // The walk starts at whatever directory is current, with an empty prefix, so top-level paths
  // carry no leading '/'.
  return WalkLevel(archive, visitor, "", 0, error);
}

}  // namespace kura_tool
