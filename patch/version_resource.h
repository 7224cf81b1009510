// The versions a patch executable carries as resources of its own beside
// its patch data: the version it brings ("IDR_PATCH_VERSION") and, when it
// was built for installations of at least some version, that version
// ("IDR_REQUIRED_VERSION"). Both are of the type named "RT_RCDATA" and hold
// the version's text (ASCII, no terminator). One stub serves every patch:
// kura build-patch rewrites them, the patcher reads them at run time.
#pragma once

#include <cstdint>
#include <optional>

#include "core/status.h"
#include "core/string.h"
#include "patch/version.h"

constexpr char PatchVersionResourceName[] = "IDR_PATCH_VERSION";
constexpr char RequiredVersionResourceName[] = "IDR_REQUIRED_VERSION";
// A version text is far shorter; a longer resource is damaged.
constexpr std::uint32_t MaxVersionResourceSize = 64;

struct PatchVersions {
  VersionNumber Version;                   // stamped into "DisplayVersion"
  std::optional<VersionNumber> Required;   // none: any older installation
};

// What a patch without the resources brings (a bare archive, or a patch of
// a stub that read its version from a constant): PatchVersion, nothing
// required.
PatchVersions DefaultPatchVersions();

// The versions of the patch at `path`: a patch executable, or a bare
// archive (a file that does not start like an executable), which has the
// defaults. Damaged when a version resource is there but holds no version,
// or the executable cannot be read.
Expected<PatchVersions> ReadPatchVersions(const EWideString& path);
// The same for the running executable.
Expected<PatchVersions> ReadOwnPatchVersions();
