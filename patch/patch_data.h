// The patch data: the archive a patch executable carries as its resource
// "IDR_ARCHIVE" of the type named "RT_RCDATA", and the one way to open it.
// patch.exe reads its own executable; kura reads a file it was given,
// which may also be a bare archive.
#pragma once

#include <cstdint>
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

  // The archive at its root directory, after an open that succeeded.
  EKURAArchive& GetArchive() { return m_archive; }

private:
  enum class Source { OwnExecutable, NamedFile };
  // Opens the file as the source says; a failure for want of memory says
  // so, whichever step met it.
  std::optional<PatchFailure> Open(const EString& path, Source source);
  // The steps of Open.
  std::optional<PatchFailure> OpenAs(const EString& path, Source source);
  // Closes the archive, the image window and the file, in that order.
  void Close();

  ERawFile m_exeFile;
  EXEImageFileObject m_exeImage;
  EKURAArchive m_archive;
};
