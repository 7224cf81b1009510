// Reads a patch executable made by `kura build-patch` through the Windows
// resource loader and version API (run under Wine by the tests), and holds
// it against the stub it was made from:
//
//   resource_probe PATCH.exe STUB.exe ARCHIVE
//
// Checks that the icon group 128 and its four icons, the dialogs 100 and 102, the
// manifest and the version block are found and equal the stub's, that
// "IDR_ARCHIVE" of type "RT_RCDATA" holds exactly ARCHIVE's bytes and
// "IDR_ARCHIVE_SHA256" their SHA-256 (by the system's own hash), that no
// other resource was added or lost, and that the version block reads
// through GetFileVersionInfoW/VerQueryValueW. Prints one line per check;
// exit code 0 when every check passed, 1 otherwise, 2 for bad usage.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr WORD IconGroupId = 128;
constexpr WORD AboutDialogId = 100;
constexpr WORD PatchDialogId = 102;
constexpr WORD ManifestId = 1;
constexpr WORD VersionId = 1;
constexpr int IconSide = 48;
constexpr WORD IconBitCount = 24;
constexpr DWORD BitmapInfoHeaderSize = 40;
constexpr WORD DialogExVersion = 1;
constexpr WORD DialogExSignature = 0xFFFF;
constexpr WORD JapaneseLanguage = 0x0411;
constexpr WORD UnicodeCodePage = 1200;
constexpr DWORD FixedFileInfoSignature = 0xFEEF04BD;
const wchar_t ArchiveType[] = L"RT_RCDATA";
const wchar_t ArchiveName[] = L"IDR_ARCHIVE";
const wchar_t DigestName[] = L"IDR_ARCHIVE_SHA256";
constexpr DWORD DigestSize = 32;
const wchar_t VersionStrings[] = L"\\StringFileInfo\\041104b0\\";
const wchar_t ExpectedDescription[] = L"Patch 1.01";

int Failures = 0;

void Check(bool passed, const char* what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAIL", what);
  if (!passed) ++Failures;
}

std::uint16_t U16(const Bytes& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

std::uint32_t U32(const Bytes& bytes, std::size_t at) {
  return at + 4 <= bytes.size() ? U16(bytes, at) | std::uint32_t(U16(bytes, at + 2)) << 16 : 0;
}

// The bytes of one resource (first language), empty when it is not found.
Bytes Resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!data) return {};
  return Bytes(data, data + SizeofResource(module, found));
}

// A type or name as text: "#n" for an id, the string itself otherwise.
std::wstring KeyText(LPCWSTR key) {
  if (IS_INTRESOURCE(key)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(key));
  return key;
}

// Every resource of the module, by "type/name/language".
using ResourceMap = std::map<std::wstring, Bytes>;


BOOL CALLBACK OnLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param) {
  auto* found = reinterpret_cast<ResourceMap*>(param);
  HRSRC resource = FindResourceExW(module, type, name, language);
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  Bytes bytes;
  if (data) bytes.assign(data, data + SizeofResource(module, resource));
  (*found)[KeyText(type) + L"/" + KeyText(name) + L"/" + std::to_wstring(language)] = std::move(bytes);
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  EnumResourceLanguagesW(module, type, name, OnLanguage, param);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR param) {
  EnumResourceNamesW(module, type, OnName, param);
  return TRUE;
}

ResourceMap AllResources(HMODULE module) {
  ResourceMap found;
  EnumResourceTypesW(module, OnType, reinterpret_cast<LONG_PTR>(&found));
  return found;
}

// The patch data and their digest: build-patch adds both.
bool IsArchiveKey(const std::wstring& key) {
  for (const wchar_t* name : {ArchiveName, DigestName}) {
    const std::wstring prefix = std::wstring(ArchiveType) + L"/" + name + L"/";
    if (key.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

HMODULE LoadAsImageResource(const wchar_t* path) {
  return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

void CheckIcon(HMODULE patch, HMODULE stub) {
  const Bytes group = Resource(patch, RT_GROUP_ICON, MAKEINTRESOURCEW(IconGroupId));
  Check(!group.empty(), "icon group 128 found");
  Check(group == Resource(stub, RT_GROUP_ICON, MAKEINTRESOURCEW(IconGroupId)), "icon group 128 equals the stub's");
  // GRPICONDIR (reserved, type 1, count) and one 14-byte entry per image:
  // 16, 32, 48 and 256 (stored as 0) pixels, the 48-pixel one 24-bit.
  const bool header = group.size() >= 6 && U16(group, 0) == 0 && U16(group, 2) == 1;
  const WORD count = header ? U16(group, 4) : 0;
  const bool fourImages = header && count == 4 && group.size() >= 6u + 14u * count;
  Check(fourImages, "icon group: four images");
  if (!fourImages) return;
  unsigned sides = 0;
  bool found48 = false, allKept = true;
  for (WORD i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 14 * i;
    const unsigned side = group[entry] == 0 ? 256 : group[entry];
    sides |= side == 16 ? 1 : side == 32 ? 2 : side == 48 ? 4 : side == 256 ? 8 : 16;
    const WORD iconId = U16(group, entry + 12);
    const Bytes icon = Resource(patch, RT_ICON, MAKEINTRESOURCEW(iconId));
    allKept = allKept && !icon.empty() && icon.size() == U32(group, entry + 8) &&
              icon == Resource(stub, RT_ICON, MAKEINTRESOURCEW(iconId));
    if (side != IconSide) continue;
    found48 = U16(group, entry + 6) == IconBitCount &&
              // A DIB: the height counts the colour and the mask rows.
              U32(icon, 0) == BitmapInfoHeaderSize && U32(icon, 4) == IconSide && U32(icon, 8) == 2 * IconSide &&
              U16(icon, 14) == IconBitCount;
  }
  Check(sides == 15, "icon group: 16, 32, 48 and 256 pixels");
  Check(allKept, "icons of the group found, of the sizes the group gives, equal to the stub's");
  Check(found48, "icon image: 48x48 bitmap, 24 bits per pixel");
}

void CheckDialog(HMODULE patch, HMODULE stub, WORD id, const char* found, const char* same) {
  const Bytes dialog = Resource(patch, RT_DIALOG, MAKEINTRESOURCEW(id));
  // DLGTEMPLATEEX starts with its version 1 and the signature 0xFFFF.
  Check(U16(dialog, 0) == DialogExVersion && U16(dialog, 2) == DialogExSignature, found);
  Check(dialog == Resource(stub, RT_DIALOG, MAKEINTRESOURCEW(id)), same);
}

Bytes ReadFileBytes(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SHA-256 by the system's provider, not the project's code; empty when it
// fails.
Bytes SystemSha256(const Bytes& data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  Bytes digest(DigestSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  done = done && BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) == 0;
  done = done && BCryptFinishHash(hash, digest.data(), DigestSize, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return done ? digest : Bytes();
}

void CheckArchive(HMODULE patch, const wchar_t* archivePath) {
  const Bytes archive = Resource(patch, ArchiveType, ArchiveName);
  Check(!archive.empty(), "IDR_ARCHIVE of type \"RT_RCDATA\" found");
  const Bytes expected = ReadFileBytes(archivePath);
  Check(!expected.empty() && archive == expected, "IDR_ARCHIVE holds the archive's bytes");
  // The type is a name: the numeric RCDATA type must not hold it.
  Check(!FindResourceW(patch, ArchiveName, MAKEINTRESOURCEW(10)), "IDR_ARCHIVE not under the numeric RCDATA type");
  const Bytes digest = Resource(patch, ArchiveType, DigestName);
  const Bytes computed = SystemSha256(archive);
  Check(computed.size() == DigestSize && digest == computed, "IDR_ARCHIVE_SHA256 holds the SHA-256 of IDR_ARCHIVE");
}

void CheckOtherResourcesKept(HMODULE patch, HMODULE stub) {
  ResourceMap patchResources = AllResources(patch);
  ResourceMap stubResources = AllResources(stub);
  std::erase_if(patchResources, [](const auto& item) { return IsArchiveKey(item.first); });
  std::erase_if(stubResources, [](const auto& item) { return IsArchiveKey(item.first); });
  Check(!stubResources.empty(), "the stub's resources enumerated");
  Check(patchResources == stubResources, "every other resource equals the stub's, none added or lost");
  for (const auto& [key, bytes] : stubResources) {
    const auto it = patchResources.find(key);
    if (it == patchResources.end() || it->second != bytes) std::printf("  differs: %ls\n", key.c_str());
  }
  for (const auto& [key, bytes] : patchResources) {
    if (!stubResources.count(key)) std::printf("  added: %ls\n", key.c_str());
  }
}

std::wstring VersionString(const Bytes& block, const wchar_t* name) {
  UINT length = 0;
  void* value = nullptr;
  const std::wstring path = std::wstring(VersionStrings) + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

void CheckVersion(HMODULE patch, HMODULE stub, const wchar_t* path) {
  const Bytes resource = Resource(patch, RT_VERSION, MAKEINTRESOURCEW(VersionId));
  Check(!resource.empty() && resource == Resource(stub, RT_VERSION, MAKEINTRESOURCEW(VersionId)),
        "version resource equals the stub's");

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  Check(size > 0, "GetFileVersionInfoSizeW finds the version block");
  if (size == 0) return;
  Bytes block(size);
  const bool read = GetFileVersionInfoW(path, 0, size, block.data());
  Check(read, "GetFileVersionInfoW reads it");
  if (!read) return;

  UINT length = 0;
  void* value = nullptr;
  const bool fixed = VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO);
  Check(fixed && static_cast<const VS_FIXEDFILEINFO*>(value)->dwSignature == FixedFileInfoSignature,
        "fixed file information present");

  const bool translated = VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4;
  const auto* translation = static_cast<const WORD*>(value);
  Check(translated && translation[0] == JapaneseLanguage && translation[1] == UnicodeCodePage,
        "translation 0x0411/1200");
  Check(VersionString(block, L"FileDescription") == ExpectedDescription, "\"041104b0\" FileDescription reads");
  Check(!VersionString(block, L"FileVersion").empty(), "\"041104b0\" FileVersion reads");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: resource_probe PATCH.exe STUB.exe ARCHIVE\n");
    return 2;
  }
  HMODULE patch = LoadAsImageResource(argv[1]);
  HMODULE stub = LoadAsImageResource(argv[2]);
  Check(patch != nullptr, "the patch loads as an image resource");
  Check(stub != nullptr, "the stub loads as an image resource");
  if (patch && stub) {
    CheckIcon(patch, stub);
    CheckDialog(patch, stub, AboutDialogId, "dialog 100 found (DIALOGEX)", "dialog 100 equals the stub's");
    CheckDialog(patch, stub, PatchDialogId, "dialog 102 found (DIALOGEX)", "dialog 102 equals the stub's");
    const Bytes manifest = Resource(patch, RT_MANIFEST, MAKEINTRESOURCEW(ManifestId));
    Check(!manifest.empty() && manifest == Resource(stub, RT_MANIFEST, MAKEINTRESOURCEW(ManifestId)),
          "manifest equals the stub's");
    CheckArchive(patch, argv[3]);
    CheckOtherResourcesKept(patch, stub);
    CheckVersion(patch, stub, argv[1]);
  }
  if (patch) FreeLibrary(patch);
  if (stub) FreeLibrary(stub);
  std::printf("%d check(s) failed\n", Failures);
  return Failures == 0 ? 0 : 1;
}
