/*
 * Decides whether the installed product may take a patch by comparing the registry's installed
 * version with the versions the patch carries, and turns a refusal into user and log texts.
 * CheckPatchVersions reads the patch's versions first; only when asked does it read
 * "DisplayVersion" from the product's uninstall entry and pass it to JudgeInstalledVersion. The
 * resulting VersionRefusal keeps the texts as given, so the messages can quote them unchanged.
 */
#include "patch/version_check.h"

#include "core/utf8.h"
#include "files/registry_key.h"
#include "patch/product.h"

namespace {

// A 32-bit installer registered the product in the 32-bit view; only the
// value is read here.
constexpr std::uint32_t UninstallKeyReadAccess = platform::KeyRead | platform::KeyWow64_32Key;

constexpr char InstalledOlderMessage[] =
    "インストールされている" KURA_PRODUCT_NAME "のバージョンが古いため、このパッチは適用できません。";
constexpr char InstalledUnknownMessage[] =
    "インストールされている" KURA_PRODUCT_NAME "のバージョンが確認できないため、このパッチは適用できません。";

// Source texts are UTF-8; registry names are bytes in the ANSI code page.
EString ToAnsi(const char* utf8) { return EString(UTF8ToUnicode(utf8)); }

// Copies the version texts, not the parsed numbers, so reports show "1.01" rather than a
// normalised form; Required stays empty when the patch requires nothing.
VersionRefusal Refusal(VersionRefusalReason reason, const PatchVersions& patch, const std::string& installed) {
  VersionRefusal refusal;
  refusal.Reason = reason;
  refusal.Installed = installed;
  refusal.Patch = patch.Version.GetText();
  if (patch.Required) refusal.Required = patch.Required->GetText();
  return refusal;
}

}  // namespace

std::optional<VersionRefusal> JudgeInstalledVersion(const PatchVersions& patch, const std::string& installed) {
  const Expected<VersionNumber> version = VersionNumber::Parse(installed);
  // An empty string fails to parse too, so a missing entry lands here along with a malformed one.
  if (!version.IsOk()) {
    if (patch.Required) return Refusal(VersionRefusalReason::InstalledUnknown, patch, installed);
    return std::nullopt;
  }
  // Equal versions pass both tests: installed "1.1" against patch "1.01" compares equal, so the
  // patch applies again. Newer is tested first and wins if both could hold.
  if (*version > patch.Version) return Refusal(VersionRefusalReason::InstalledNewer, patch, installed);
  if (patch.Required && *version < *patch.Required) return Refusal(VersionRefusalReason::InstalledOlder, patch, installed);
  return std::nullopt;
}

std::string ReadInstalledVersion() {
  ERegistryKey key;
  // A key that cannot be opened gives the empty string, which the judge treats as an unknown
  // version.
  if (key.Open(platform::RegistryRoot::LocalMachine, ToAnsi(UninstallKeyName).GetText(), UninstallKeyReadAccess) != 0)
    return std::string();
  const EString version = key.QueryString(ToAnsi(DisplayVersionValue).GetText(), "");
  key.Close();
  return version.GetText();
}

Expected<VersionVerdict> CheckPatchVersions(const EWideString& patchPath, bool judge) {
  Expected<PatchVersions> versions = ReadPatchVersions(patchPath);
  // A patch whose versions cannot be read ends the check here, before the registry is touched.
  if (!versions.IsOk()) return versions.GetStatus();
  VersionVerdict verdict;
  verdict.Versions = versions.Take();
  // Without `judge`, Refusal stays empty and only the patch's versions are returned.
  if (judge) verdict.Refusal = JudgeInstalledVersion(verdict.Versions, ReadInstalledVersion());
  return verdict;
}

const char* VersionRefusalMessage(const VersionRefusal& refusal) {
  switch (refusal.Reason) {
    case VersionRefusalReason::InstalledOlder:
      return InstalledOlderMessage;
    case VersionRefusalReason::InstalledUnknown:
      return InstalledUnknownMessage;
    case VersionRefusalReason::InstalledNewer:
      break;
  }
  // InstalledNewer has no message of its own and uses the general refusal outcome text.
  return OutcomeMessage(PatchOutcome::VersionRefused);
}

std::string VersionRefusalReasonText(const VersionRefusal& refusal) {
  switch (refusal.Reason) {
    case VersionRefusalReason::InstalledOlder:
      return "the installed version " + refusal.Installed + " is older than " + refusal.Required +
             ", the oldest this patch applies to";
    case VersionRefusalReason::InstalledUnknown:
      return std::string("the installed version is unknown (\"DisplayVersion\" ") +
             (refusal.Installed.empty() ? "is empty or absent" : "holds \"" + refusal.Installed + "\"") +
             "); this patch applies only to " + refusal.Required + " or newer";
    case VersionRefusalReason::InstalledNewer:
      break;
  }
  return "the installed version " + refusal.Installed + " is newer than this patch's version " + refusal.Patch;
}
