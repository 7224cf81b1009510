// Whether an installation may take a patch, judged by their versions before
// anything is written: a patch never replaces a newer installation, nor one
// older than the version it requires. Equal versions apply again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/status.h"
#include "core/string.h"
#include "patch/version_resource.h"

enum class VersionRefusalReason : std::uint8_t {
  InstalledNewer,    // the installation is newer than the patch
  InstalledOlder,    // older than the version the patch requires
  InstalledUnknown,  // the patch requires a version; the installed one is not known
};

// Why a patch refused an installation, with the versions concerned.
struct VersionRefusal {
  VersionRefusalReason Reason = VersionRefusalReason::InstalledNewer;
  std::string Installed;  // "DisplayVersion" as stored (empty when absent)
  std::string Patch;      // the version the patch brings
  std::string Required;   // the version it requires (empty when none)
};

// Judges `installed` (the "DisplayVersion" text; empty, or no version, is
// unknown) against the patch's versions. An unknown installed version is
// refused only by a patch that requires one.
std::optional<VersionRefusal> JudgeInstalledVersion(const PatchVersions& patch, const std::string& installed);

// "DisplayVersion" of the product's uninstall entry (bytes as stored);
// empty when the entry or the value cannot be read.
std::string ReadInstalledVersion();

// What the check came to: the patch's versions, and a refusal when the
// installation must not take it.
struct VersionVerdict {
  PatchVersions Versions;
  std::optional<VersionRefusal> Refusal;
};

// The check of a patch run: the versions of the patch at `patchPath` (the
// running executable's path, or the file someone named) and, when `judge`
// (the installation is the one the registry names), the installed version
// judged against them. Damaged when the patch's version resource is.
Expected<VersionVerdict> CheckPatchVersions(const EWideString& patchPath, bool judge);

// The message the user is shown for a refusal (UTF-8).
const char* VersionRefusalMessage(const VersionRefusal& refusal);
// Why, in English, with the versions (logs and kura).
std::string VersionRefusalReasonText(const VersionRefusal& refusal);
