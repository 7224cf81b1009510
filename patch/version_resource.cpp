#include "patch/version_resource.h"

#include <cstring>
#include <string>

#include "core/heap_failures.h"
#include "files/exe_image_file.h"
#include "files/raw_file.h"
#include "patch/patch_data.h"
#include "patch/product.h"
#include "platform/module_path.h"

namespace {

constexpr char ExecutableSignature[2] = {'M', 'Z'};
constexpr char Unreadable[] = "the patch cannot be read";
constexpr char NotAnImage[] = "the patch is not an executable the PE reader takes";
constexpr char DamagedResource[] = "the patch's version resource does not hold a version";

// The version text of resource `name`, none when the patch has no such
// resource.
Expected<std::optional<VersionNumber>> ReadVersionResource(EXEImageFileObject& image, const char* name) {
  const char* missing = image.OpenResource(PatchDataResourceType, name, PatchDataReadLanguage);
  if (missing == exeMessageNameNotFound || missing == exeMessageTypeNotFound) return std::optional<VersionNumber>();
  if (missing) return Status(StatusCode::Damaged, DamagedResource);
  const std::uint32_t size = image.GetLength();
  if (size > MaxVersionResourceSize) return Status(StatusCode::Damaged, DamagedResource);
  char text[MaxVersionResourceSize];
  if (image.Read(text, size) != size) return Status(StatusCode::Damaged, DamagedResource);
  Expected<VersionNumber> version = VersionNumber::Parse(std::string_view(text, size));
  if (!version.IsOk()) return Status(StatusCode::Damaged, DamagedResource);
  return std::optional<VersionNumber>(version.Take());
}

}  // namespace

PatchVersions DefaultPatchVersions() {
  // The constant is a valid version (a test holds it to that).
  Expected<VersionNumber> version = VersionNumber::Parse(PatchVersion);
  PatchVersions versions;
  if (version.IsOk()) versions.Version = version.Take();
  return versions;
}

namespace {

Expected<PatchVersions> ReadPatchVersionsAs(const EWideString& path) {
  ERawFile file;
  if (file.Open(path, modeRead | shareRead) != 0) return Status(StatusCode::NotFound, Unreadable);
  char signature[sizeof ExecutableSignature] = {};
  const bool executable = file.Read(signature, sizeof signature) == sizeof signature &&
                          std::memcmp(signature, ExecutableSignature, sizeof signature) == 0;
  if (!executable) return DefaultPatchVersions();
  file.Seek(0, seekBegin);

  EXEImageFileObject image;
  if (image.OpenPEImageFile(&file)) return Status(StatusCode::Damaged, NotAnImage);
  Expected<std::optional<VersionNumber>> version = ReadVersionResource(image, PatchVersionResourceName);
  if (!version.IsOk()) return version.GetStatus();
  Expected<std::optional<VersionNumber>> required = ReadVersionResource(image, RequiredVersionResourceName);
  if (!required.IsOk()) return required.GetStatus();

  PatchVersions versions = DefaultPatchVersions();
  if (*version) versions.Version = std::move(**version);
  versions.Required = std::move(*required);
  return versions;
}

}  // namespace

Expected<PatchVersions> ReadPatchVersions(const EWideString& path) {
  // The file and image objects do not say why they failed: a request the
  // heap refused on the way makes it want of memory, not a damaged patch.
  const std::uint64_t failures = HeapFailureCount();
  Expected<PatchVersions> versions = ReadPatchVersionsAs(path);
  if (!versions.IsOk() && HeapFailureCount() != failures) return Status(StatusCode::OutOfMemory);
  return versions;
}

Expected<PatchVersions> ReadOwnPatchVersions() {
  // The wide path: a patch saved where the ANSI code page cannot name it
  // still reads itself.
  const std::u16string module = platform::GetModulePathWide();
  if (module.empty()) return Status(StatusCode::NotFound, Unreadable);
  return ReadPatchVersions(EWideString(module.c_str()));
}
