#include "patch/patch_procedure.h"

#include "archive/safe_entry_name.h"
#include "core/heap.h"
#include "core/heap_failures.h"
#include "core/utf8.h"
#include "files/registry_key.h"
#include "files/staged_file.h"
#include "patch/path_separator.h"
#include "patch/uninstall_log.h"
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
  if (EndsWithSeparator(directory)) return directory;
  const std::uint32_t length = directory.GetLength();
  directory.Append(PathSeparator);
  // Without its separator every file would land beside the directory.
  return directory.GetLength() == length + 1 ? directory : EString();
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

// The first entry of `list` whose name is unsafe, or null.
const EKURAArchive::EFileEntry* FirstUnsafeEntry(const EKURAArchive::EFileList& list) {
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileName* item = list.GetAt(i);
    if (!item || !item->Entry) continue;
    if (!archive_name::IsSafeEntryName(item->Entry->GetName())) return item->Entry.get();
  }
  return nullptr;
}

constexpr char UnsafeName[] = "the name could leave the directory or misname a file";
constexpr char NestedTooDeeply[] = "directories nest too deeply";
constexpr char EntryDamaged[] = "the entry ends short or fails its check";

}  // namespace

PatchProcedure::PatchProcedure(PatchObserver* observer) : Observer(observer) {}

void PatchProcedure::SetInstallDirectory(const EString& directory) {
  ExplicitInstallDirectory = directory;
  HasExplicitInstallDirectory = true;
  if (ExplicitInstallDirectory.GetLength() != directory.GetLength()) ExplicitPathLost = true;
}

void PatchProcedure::SetPatchDataFile(const EString& path) {
  ExplicitPatchData = path;
  HasExplicitPatchData = true;
  if (ExplicitPatchData.GetLength() != path.GetLength()) ExplicitPathLost = true;
}

PatchRun PatchProcedure::Run() {
  PatchRun run;
  const std::uint64_t failures = HeapFailureCount();
  const EString location = GetInstallLocation();
  // Running out of memory here says nothing about the installation: an
  // error, nothing changed.
  if (ExplicitPathLost || (location.IsEmpty() && HeapFailureCount() != failures)) {
    run.Outcome = PatchOutcome::ApplyError;
    run.Failure = PatchFailure(location, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory));
    return run;
  }
  if (Observer) Observer->InstallationFound(location);
  if (location.IsEmpty()) {
    run.Outcome = PatchOutcome::NotInstalled;
    return run;
  }
  run.Failure = OpenPatchData();
  if (run.Failure) {
    run.Outcome = PatchOutcome::PatchDataNotFound;
    return run;
  }
  run.Failure = ExtractDirectory(location);
  if (run.Failure) {
    run.Outcome = PatchOutcome::ApplyError;
    return run;
  }
  // The files are in place whether or not the version could be stamped.
  SetDisplayVersion(PatchVersion).Ignore();
  return run;
}

EString PatchProcedure::GetInstallLocation() const {
  if (HasExplicitInstallDirectory) return WithTrailingSeparator(ExplicitInstallDirectory);
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return EString();
  EString location = key.QueryString(ToAnsi(InstallLocationValue).GetText(), "");
  key.Close();
  return WithTrailingSeparator(location);
}

std::optional<PatchFailure> PatchProcedure::OpenPatchData() {
  return HasExplicitPatchData ? Data.OpenFile(ExplicitPatchData) : Data.OpenOwnExecutable();
}

std::optional<PatchFailure> PatchProcedure::ExtractDirectory(const EString& target) {
  if (!CopyBuffer) {
    CopyBuffer.reset(static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, CopyBufferSize, 0)));
    if (!CopyBuffer) return PatchFailure(target, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory));
  }
  return ExtractLevel(target, 0);
}

std::optional<PatchFailure> PatchProcedure::ExtractLevel(const EString& target, int depth) {
  if (depth > MaxExtractDepth)
    return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::LimitExceeded, NestedTooDeeply));
  // A level without a log goes on without records.
  EUninstallLog log;
  if (log.Open(target).IsOk()) log.FindDirectory(target);

  EKURAArchive& archive = Data.GetArchive();
  EKURAArchive::EFileList list;
  // A list cut short for want of memory would leave files out unseen.
  if (archive.GetFileList(&list) != 0)
    return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::OutOfMemory));
  // A name that could reach outside the target fails the level before any
  // of its files is written.
  if (const EKURAArchive::EFileEntry* unsafe = FirstUnsafeEntry(list)) {
    return PatchFailure(target + unsafe->GetName(), PatchStep::CheckNames,
                        Status(StatusCode::InvalidArgument, UnsafeName));
  }

  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileName* item = list.GetAt(i);
    if (!item || !item->Entry) continue;
    const EKURAArchive::EFileEntry& entry = *item->Entry;
    if (entry.IsDirectory()) {
      EString subdirectory = target + entry.GetName();
      subdirectory.Append(PathSeparator);
      // A path that lost its first part for want of memory would be the
      // root's.
      if (subdirectory.GetLength() != target.GetLength() + EString::TextLength(entry.GetName()) + 1)
        return PatchFailure(target, PatchStep::EnterDirectory, Status(StatusCode::OutOfMemory));
      if (archive.DescendDirectory(entry.GetName(), nullptr) != 0)
        return PatchFailure(subdirectory, PatchStep::EnterDirectory, Status(StatusCode::Damaged));
      std::optional<PatchFailure> failure = ExtractLevel(subdirectory, depth + 1);
      archive.AscendDirectory();
      if (failure) return failure;
      continue;
    }
    if (std::optional<PatchFailure> failure = ExtractFile(entry, target)) return failure;
    log.AddFile(entry.GetName());
  }
  // A log that cannot be replaced keeps its old records; the files are in
  // place all the same.
  log.Replace().Ignore();
  return std::nullopt;
}

std::optional<PatchFailure> PatchProcedure::ExtractFile(const EKURAArchive::EFileEntry& entry, const EString& target) {
  EKURAArchive& archive = Data.GetArchive();
  const EString path = target + entry.GetName();
  if (path.GetLength() != target.GetLength() + EString::TextLength(entry.GetName()))
    return PatchFailure(target, PatchStep::WriteTarget, Status(StatusCode::OutOfMemory));
  if (archive.OpenFile(entry.GetName(), nullptr, 1) != 0)
    return PatchFailure(path, PatchStep::OpenEntry, Status(StatusCode::Damaged));
  // The cause of a target that cannot be written is not told yet: no such
  // directory, a read-only or locked file, a full disk.
  const Status notWritable(StatusCode::Failed);
  const Status damaged(StatusCode::Damaged, EntryDamaged);
  EStagedFile output;
  if (!TargetReplaceable(path) || output.Open(path) != 0) {
    archive.CloseFile();
    return PatchFailure(path, PatchStep::WriteTarget, notWritable);
  }
  // A short read from the archive counts as a short write. Stored entries
  // are copied by the system from file to file where it can.
  const std::uint64_t copied = archive.CopyTo(output.GetFile(), entry.Length, CopyBuffer.get(), CopyBufferSize);
  if (copied != entry.Length) {
    // An archive that moved past what was written gave more than the disk took.
    const bool writeFailed = archive.GetLargePosition() > copied;
    archive.CloseFile();
    if (writeFailed) return PatchFailure(path, PatchStep::WriteTarget, notWritable);
    return PatchFailure(path, PatchStep::ReadEntry, damaged);
  }
  // An entry whose check does not match is damaged: it must not replace
  // anything.
  if (archive.CloseFile() != 0) return PatchFailure(path, PatchStep::ReadEntry, damaged);
  if (output.Commit() != 0) return PatchFailure(path, PatchStep::WriteTarget, notWritable);
  if (Observer) Observer->FileWritten(path);
  return std::nullopt;
}

Status PatchProcedure::SetDisplayVersion(const char* version) const {
  if (HasExplicitInstallDirectory) return Status::Ok();
  ERegistryKey key;
  if (OpenUninstallKey(key) != 0) return Status(StatusCode::NotFound);
  const int stored = key.SetString(ToAnsi(DisplayVersionValue).GetText(), ToAnsi(version).GetText());
  key.Close();
  return stored == 0 ? Status::Ok() : Status(StatusCode::Failed);
}
