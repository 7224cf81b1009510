#include "patch/patch_procedure.h"

#include "patch/path_separator.h"
#include "files/staged_file.h"
#include "patch/uninstall_log.h"
#include "archive/safe_entry_name.h"
#include "core/heap.h"
#include "core/utf8.h"
#include "files/registry_key.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/file_replace.h"

namespace {

// A 32-bit installer registered the product in the 32-bit view; the
// x86_64 build must look there too.
constexpr std::uint32_t UninstallKeyAccess = platform::KeyAllAccess | platform::KeyWow64_32Key;

// Source texts are UTF-8; registry names are bytes in the ANSI code page.
EString ToAnsi(const char* utf8) { return EString(UTF8ToUnicode(utf8)); }

int OpenUninstallKey(ERegistryKey& key) {
  return key.Open(platform::RegistryRoot::LocalMachine, ToAnsi(UninstallKeyName).GetText(), UninstallKeyAccess);
}

// Whether the last character is the separator. The text is walked from its
// start: in Shift_JIS the second byte of a character such as "ソ" is 0x5C,
// and taking it for a backslash would put every file beside the directory.
bool EndsWithSeparator(const EString& directory) {
  const char* text = directory.GetText();
  const std::uint32_t length = directory.GetLength();
  bool separator = false;
  for (std::uint32_t i = 0; i < length; ++i) {
    separator = text[i] == PathSeparator;
    if (platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) ++i;
  }
  return separator;
}

EString WithTrailingSeparator(EString directory) {
  if (directory.IsEmpty()) return directory;
  if (!EndsWithSeparator(directory)) directory.Append(PathSeparator);
  return directory;
}

// The open of the target that overwriting it in place would have needed:
// a read-only file, or one another program holds without sharing, fails
// the level as before, even though the new file is moved in by name.
bool TargetReplaceable(const EString& path) {
  if (!platform::PathExists(path.GetText())) return true;
  // The open alone answers; a file object would also resolve the full path.
  platform::FileHandle probe = platform::OpenFile(path.GetText(), platform::FileWrite);
  if (!probe) return false;
  platform::CloseFile(probe);
  return true;
}

}  // namespace

PatchProcedure::PatchProcedure(PatchUserInterface& ui) : UI(ui) {}

void PatchProcedure::SetInstallDirectory(const EString& directory) {
  ExplicitInstallDirectory = directory;
  HasExplicitInstallDirectory = true;
}

void PatchProcedure::SetPatchDataFile(const EString& path) {
  ExplicitPatchData = path;
  HasExplicitPatchData = true;
}

PatchOutcome PatchProcedure::OnOK() {
  const EString location = GetInstallLocation();
  if (location.IsEmpty()) {
    UI.ShowMessage(OutcomeMessage(PatchOutcome::NotInstalled), PatchMessageIcon::Error);
    return PatchOutcome::NotInstalled;
  }
  PatchOutcome outcome = PatchOutcome::Applied;
  if (OpenPatchData() != 0) {
    outcome = PatchOutcome::PatchDataNotFound;
  } else if (ExtractDirectory(location) != 0) {
    outcome = PatchOutcome::ApplyError;
  } else {
    SetDisplayVersion(PatchVersion);
  }
  UI.ShowMessage(OutcomeMessage(outcome),
                 outcome == PatchOutcome::Applied ? PatchMessageIcon::Information : PatchMessageIcon::Error);
  UI.EndDialog();
  return outcome;
}

EString PatchProcedure::GetInstallLocation() const {
  if (HasExplicitInstallDirectory) return WithTrailingSeparator(ExplicitInstallDirectory);
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return EString();
  EString location = key.QueryString(ToAnsi(InstallLocationValue).GetText(), "");
  key.Close();
  return WithTrailingSeparator(location);
}

int PatchProcedure::OpenPatchData() {
  const std::optional<PatchFailure> failure =
      HasExplicitPatchData ? Data.OpenFile(ExplicitPatchData) : Data.OpenOwnExecutable();
  return failure ? 1 : 0;
}

void PatchProcedure::ClosePatchData() { Data.Close(); }

int PatchProcedure::ExtractDirectory(EString target) {
  if (!CopyBuffer) {
    CopyBuffer.reset(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, CopyBufferSize, 0)));
    if (!CopyBuffer) return 1;
  }
  return ExtractLevel(target, 0);
}

const EKURAArchive::EFileEntry* PatchProcedure::FirstUnsafeEntry(const EKURAArchive::EFileList& list) const {
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileName* item = list.GetAt(i);
    if (!item || !item->Entry) continue;
    if (!archive_name::IsSafeEntryName(item->Entry->GetName())) return item->Entry.get();
  }
  return nullptr;
}

int PatchProcedure::FileFailed(const EString& path, PatchFileFailure why) {
  UI.OnFileFailed(path, why);
  return 1;
}

int PatchProcedure::ExtractLevel(const EString& target, int depth) {
  if (depth > MaxExtractDepth) return FileFailed(target, PatchFileFailure::TooDeep);
  EUninstallLog log;
  if (log.Open(target)) log.FindDirectory(target);

  EKURAArchive::EFileList list;
  Data.GetArchive().GetFileList(&list);
  // A name that could reach outside the target fails the level before any
  // of its files is written.
  if (const EKURAArchive::EFileEntry* unsafe = FirstUnsafeEntry(list))
    return FileFailed(target + unsafe->GetName(), PatchFileFailure::UnsafeName);

  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileName* item = list.GetAt(i);
    if (!item || !item->Entry) continue;
    const EKURAArchive::EFileEntry& entry = *item->Entry;
    if (entry.IsDirectory()) {
      EString subdirectory = target + entry.GetName();
      subdirectory.Append(PathSeparator);
      if (Data.GetArchive().DescendDirectory(entry.GetName(), nullptr) != 0)
        return FileFailed(subdirectory, PatchFileFailure::EntryUnreadable);
      const int result = ExtractLevel(subdirectory, depth + 1);
      Data.GetArchive().AscendDirectory();
      if (result != 0) return result;
      continue;
    }
    if (ExtractFile(entry, target) != 0) return 1;
    log.AddFile(entry.GetName());
  }
  log.Replace();
  return 0;
}

int PatchProcedure::ExtractFile(const EKURAArchive::EFileEntry& entry, const EString& target) {
  const EString path = target + entry.GetName();
  if (Data.GetArchive().OpenFile(entry.GetName(), nullptr, 1) != 0) return FileFailed(path, PatchFileFailure::EntryUnreadable);
  EStagedFile output;
  if (!TargetReplaceable(path) || output.Open(path) != 0) {
    Data.GetArchive().CloseFile();
    return FileFailed(path, PatchFileFailure::TargetNotWritable);
  }
  // A short read from the archive counts as a short write. Stored entries
  // are copied by the system from file to file where it can.
  const std::uint64_t copied = Data.GetArchive().CopyTo(output.GetFile(), entry.Length, CopyBuffer.get(), CopyBufferSize);
  if (copied != entry.Length) {
    // An archive that moved past what was written gave more than the disk took.
    const bool writeFailed = Data.GetArchive().GetLargePosition() > copied;
    Data.GetArchive().CloseFile();
    return FileFailed(path, writeFailed ? PatchFileFailure::TargetNotWritable : PatchFileFailure::EntryDamaged);
  }
  // An entry whose check does not match is damaged: it must not replace
  // anything.
  if (Data.GetArchive().CloseFile() != 0) return FileFailed(path, PatchFileFailure::EntryDamaged);
  if (output.Commit() != 0) return FileFailed(path, PatchFileFailure::TargetNotWritable);
  UI.OnFileWritten(path);
  return 0;
}

void PatchProcedure::SetDisplayVersion(const char* version) const {
  if (HasExplicitInstallDirectory) return;
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return;
  key.SetString(ToAnsi(DisplayVersionValue).GetText(), ToAnsi(version).GetText());
  key.Close();
}
