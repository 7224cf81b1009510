// The patch procedure: find the installation directory, open the patch data,
// write every archive file into the installation directory, record the
// files in the uninstall logs and stamp the new version. Portable: the
// Windows dialog, `patch.exe /S` and `kura apply` run it, and each tells the
// user the outcome in its own way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "archive/archive.h"
#include "core/status.h"
#include "core/string.h"
#include "patch/patch_data.h"
#include "patch/patch_failure.h"
#include "patch/product.h"

constexpr std::uint32_t CopyBufferSize = 0x10000;
// Deeper archive trees are refused: no patch nests this far, and a crafted
// one must not exhaust the stack.
constexpr int MaxExtractDepth = 256;

// What a run tells while it works. Every event does nothing by default.
class PatchObserver {
public:
  virtual ~PatchObserver() = default;
  // The run has looked for the installation directory: it ends with one
  // separator, or is empty when the product is not installed.
  virtual void InstallationFound(const EString& directory) {}
  // A file was written completely and is in place (system ANSI code page).
  virtual void FileWritten(const EString& path) {}
};

// What one run came to.
struct PatchRun {
  PatchOutcome Outcome = PatchOutcome::Applied;
  // Where and why it failed: set for PatchDataNotFound and ApplyError.
  std::optional<PatchFailure> Failure;
};

class PatchProcedure {
public:
  // `observer` (not owned; may be null) hears of every run.
  explicit PatchProcedure(PatchObserver* observer = nullptr);
  PatchProcedure(const PatchProcedure&) = delete;
  PatchProcedure& operator=(const PatchProcedure&) = delete;

  // Takes the installation directory from the caller instead of the
  // registry (system ANSI code page). The registry is then left alone:
  // "DisplayVersion" is not written either.
  void SetInstallDirectory(const EString& directory);
  // Reads the patch data from this file instead of the running executable:
  // a patch executable, or a bare archive.
  void SetPatchDataFile(const EString& path);

  // The whole procedure, once: the steps below in order. It may run again
  // (after the product was installed, say); each run starts afresh.
  PatchRun Run();

  // The installation directory ending with one separator, or empty when the
  // product is not installed.
  EString GetInstallLocation() const;
  // Opens the patch data; nothing on success, else where and why it failed.
  std::optional<PatchFailure> OpenPatchData();
  // Extracts the archive's current directory into `target` (ending with a
  // separator), depth first, recording the files in each level's uninstall
  // log. Nothing on success, else the failure that stopped it.
  std::optional<PatchFailure> ExtractDirectory(const EString& target);
  // Writes "DisplayVersion"; with the installation directory given by the
  // caller, nothing is written.
  Status SetDisplayVersion(const char* version) const;

private:
  std::optional<PatchFailure> ExtractLevel(const EString& target, int depth);
  std::optional<PatchFailure> ExtractFile(const EKURAArchive::EFileEntry& entry, const EString& target);

  PatchObserver* Observer;
  EString ExplicitInstallDirectory;
  bool HasExplicitInstallDirectory = false;
  EString ExplicitPatchData;
  bool HasExplicitPatchData = false;
  bool ExplicitPathLost = false;  // a path above could not be copied whole
  std::unique_ptr<std::uint8_t[], OSLHeapBlockDeleter> CopyBuffer;
  PatchData Data;
};
