// The patch data: the archive a patch executable carries as its resource
// "IDR_ARCHIVE" of the type named "RT_RCDATA", and the one way to open it.
// patch.exe reads its own executable; kura reads a file it was given,
// which may also be a bare archive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "archive/archive.h"
#include "core/string.h"
#include "files/exe_image_file.h"
#include "files/raw_file.h"
#include "patch/patch_failure.h"

// Both names are resource-directory strings: the numeric RCDATA type that
// windows.h spells the same way is another resource.
constexpr char PatchDataResourceType[] = "RT_RCDATA";
constexpr char PatchDataResourceName[] = "IDR_ARCHIVE";
// Read from the first language the resource has; written as Japanese, the
// language of the patcher's other resources.
constexpr std::uint16_t PatchDataReadLanguage = 0;
constexpr std::uint16_t PatchDataWrittenLanguage = 0x0411;
// The SHA-256 of the archive resource's bytes (32 bytes), a second resource
// of the same type beside it: a patch executable tells damage to its patch
// data before anything is written. Patches made before it have none.
constexpr char PatchDigestResourceName[] = "IDR_ARCHIVE_SHA256";

// The three stacked file objects: the archive over the resource window over
// the file. Closed in the reverse order of opening.
class PatchData {
public:
  PatchData() = default;
  ~PatchData();  // Close
  PatchData(const PatchData&) = delete;
  PatchData& operator=(const PatchData&) = delete;

  // Opens the patch data of the running executable, which must be a patch
  // executable. Nothing on success, else where and why it failed.
  std::optional<PatchFailure> OpenOwnExecutable();
  // Opens the patch data of a file someone named (system ANSI code page):
  // a patch executable, or a bare archive.
  std::optional<PatchFailure> OpenFile(const EString& path);
  // The same for a UTF-16 path, which names files the ANSI code page
  // cannot.
  std::optional<PatchFailure> OpenFile(const EWideString& path);

  // Told the bytes read and the bytes to read; false stops the reading.
  using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
  // After an open that succeeded: reads the archive's bytes once and
  // compares them with the digest the executable carries. True when they
  // match, false when there is no digest (a bare archive, or a patch made
  // before digests); Damaged when they differ or the digest is malformed,
  // Cancelled when `progress` stopped it, IoError when the file ended
  // early.
  Expected<bool> VerifyDigest(const ReadProgress& progress);

  // The archive at its root directory, after an open that succeeded.
  EKURAArchive& GetArchive() { return m_archive; }

private:
  enum class Source { OwnExecutable, NamedFile };
  // Opens the file as the source says; a failure for want of memory says
  // so, whichever step met it.
  std::optional<PatchFailure> Open(const EString& path, Source source);
  std::optional<PatchFailure> Open(const EWideString& path, Source source);
  // The steps of Open.
  std::optional<PatchFailure> OpenAs(const EString& path, Source source);
  std::optional<PatchFailure> OpenAs(const EWideString& path, Source source);
  // The steps after the file opened, for either kind of path.
  std::optional<PatchFailure> OpenOpened(const EWideString& shownPath, Source source);
  // Closes the archive, the image window and the file, in that order.
  void Close();

  bool BareArchive = false;  // opened as an archive file, not an executable
  ERawFile m_exeFile;
  EXEImageFileObject m_exeImage;
  EKURAArchive m_archive;
};
