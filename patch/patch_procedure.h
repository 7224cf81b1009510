// The patch procedure: find the installation directory, open the patch data
// carried by the executable, write every archive file into the installation
// directory, record the files in the uninstall logs and stamp the new
// version. Portable: the Windows dialog, `patch.exe /S` and `kura apply`
// each drive it through a PatchUserInterface of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive.h"
#include "core/string.h"
#include "patch/patch_data.h"
#include "patch/product.h"

class EUninstallLog;

enum class PatchMessageIcon { Error, Information };

// Why a level failed at one of its entries.
enum class PatchFileFailure {
  UnsafeName,         // the name could leave the directory or misname a file
  EntryUnreadable,    // the entry or subdirectory would not open: damaged patch data
  EntryDamaged,       // the entry ended short or its check did not match
  TargetNotWritable,  // no such directory, a read-only or locked file, a full disk
  TooDeep,            // the directory lies deeper than MaxExtractDepth levels
};

constexpr std::uint32_t CopyBufferSize = 0x10000;
// Deeper archive trees are refused: no patch nests this far, and a crafted
// one must not exhaust the stack.
constexpr int MaxExtractDepth = 256;

// What the procedure needs of the user interface.
class PatchUserInterface {
public:
  virtual ~PatchUserInterface() = default;
  // A message box with an OK button; `text` is UTF-8.
  virtual void ShowMessage(const char* text, PatchMessageIcon icon) = 0;
  // Ends the dialog with the OK result.
  virtual void EndDialog() = 0;
  // A file was written completely and is in place (path in the system
  // ANSI code page). For logs and verbose output; nothing by default.
  virtual void OnFileWritten(const EString& path) { (void)path; }
  // The level fails at `path` (system ANSI code page), before the outcome
  // message. For logs and console output; nothing by default.
  virtual void OnFileFailed(const EString& path, PatchFileFailure why) {
    (void)path;
    (void)why;
  }
};

class PatchProcedure {
public:
  explicit PatchProcedure(PatchUserInterface& ui);
  ~PatchProcedure() = default;
  PatchProcedure(const PatchProcedure&) = delete;
  PatchProcedure& operator=(const PatchProcedure&) = delete;

  // Takes the installation directory from the caller instead of the
  // registry (system ANSI code page). The registry is then left alone:
  // "DisplayVersion" is not written either.
  void SetInstallDirectory(const EString& directory);
  // Reads the patch data from this file instead of the running executable:
  // a patch executable, or a bare archive.
  void SetPatchDataFile(const EString& path);

  // The start button: the whole procedure, the message and the end of the
  // dialog (except when the product is not installed).
  PatchOutcome OnOK();

  // The installation directory ending with one separator, or empty when the
  // product is not installed.
  EString GetInstallLocation() const;
  // 0 when m_archive is open on the patch data, 1 on any failure.
  int OpenPatchData();
  // Extracts the archive's current directory into `target` (ending with a
  // separator), depth first. 0 on success, nonzero on failure.
  int ExtractDirectory(EString target);
  // Writes "DisplayVersion"; failures are ignored.
  void SetDisplayVersion(const char* version) const;
  // Closes the archive, the image window and the file, in that order.
  void ClosePatchData();

private:
  int ExtractLevel(const EString& target, int depth);
  int ExtractFile(const EKURAArchive::EFileEntry& entry, const EString& target);
  // The first entry of `list` whose name is unsafe, or null.
  const EKURAArchive::EFileEntry* FirstUnsafeEntry(const EKURAArchive::EFileList& list) const;
  int FileFailed(const EString& path, PatchFileFailure why);

  PatchUserInterface& UI;
  EString ExplicitInstallDirectory;
  bool HasExplicitInstallDirectory = false;
  EString ExplicitPatchData;
  bool HasExplicitPatchData = false;
  std::unique_ptr<std::uint8_t[], OSLHeapBlockDeleter> CopyBuffer;

  PatchData Data;
};
