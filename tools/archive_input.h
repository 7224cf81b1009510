// Opening what the read commands take: an archive file, or a patch
// executable carrying one as its "IDR_ARCHIVE" resource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "patch/patch_data.h"

namespace kura_tool {

class ArchiveInput {
public:
  // False with a message in *error.
  bool Open(const std::string& path, std::string* error);
  EKURAArchive& Get() { return Data.GetArchive(); }

private:
  PatchData Data;
};

// What the read commands and kura apply say when the patch data of `path`
// (as the user gave it) would not open.
std::string PatchDataFailureText(const std::string& path, const PatchFailure& failure);

// One entry met by a walk of the archive tree.
struct WalkItem {
  std::string Path;  // the full path, components joined by '/' (EntryNameText)
  std::string Name;  // the entry's name (system ANSI code page)
  // An entry of the archive's current directory, valid during the visit.
  const EKURAArchive::EFileEntry* Entry = nullptr;
  int Depth = 0;
};

class ArchiveVisitor {
public:
  virtual ~ArchiveVisitor() = default;
  // Each returns false (with a message in *error) to stop the walk.
  // VisitFile may open and close `item.Entry` (OpenEntry, CloseEntry).
  virtual bool VisitFile(EKURAArchive& archive, const WalkItem& item, std::string* error) = 0;
  virtual bool EnterDirectory(const WalkItem& item, std::string* error) { return true; }
  virtual bool LeaveDirectory(const WalkItem& item, std::string* error) { return true; }
};

// Deeper trees are refused: no real archive nests this far, and a crafted
// one must not exhaust the stack.
constexpr int MaxDirectoryDepth = 256;

// Walks the current directory depth first in listing order. False with a
// message in *error when the archive cannot be walked or a visitor stops.
bool WalkArchive(EKURAArchive& archive, ArchiveVisitor& visitor, std::string* error);

// The system form (UTF-8 on POSIX) of an entry name, for paths and output.
std::string SystemName(const std::string& ansiName);
// An entry's name for paths and messages: its SystemName where the name is
// text of the ANSI code page and as stored; else the stored bytes (UTF-8
// where they are), those that are no text as \xNN, so that distinct names
// show distinctly.
std::string EntryNameText(const EKURAArchive::EFileEntry& entry);
// A name or path shown in a message or listing: control characters (C0,
// C1) and bidirectional formatting characters escaped byte by byte.
std::string Printable(const std::string& text);
// Printable(text) between single quotes.
std::string InQuotes(const std::string& text);
// A path from system-form (UTF-8) text.
std::filesystem::path PathFromUtf8(const std::string& utf8);

// Encode type names; "0x........" for unknown values.
std::string EncodeTypeName(std::uint32_t encodeType);
// The encode type of a name; false for an unknown name.
bool ParseEncodeType(const std::string& name, std::uint32_t* encodeType);
// What a failed entry adds to its message: enciphered entries cannot tell
// a wrong password from damage.
std::string DamageHint(std::uint32_t encodeType);

// The copy piece size of reads and writes of entry data.
constexpr std::uint32_t CopyBufferSize = 0x10000;

}  // namespace kura_tool
