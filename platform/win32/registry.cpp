/*
 * Wraps the Win32 registry behind opaque RegistryHandle and RegistryRoot values that are cast
 * straight to and from HKEY. The first group of calls uses the ANSI functions with narrow names.
 * The raw-value calls convert names from the ANSI code page with WideName, use the wide functions
 * and leave the registry result in the thread error code, and RegistryQueryText builds on them.
 */
#include "platform/registry.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

namespace {
HKEY ToKey(RegistryHandle key) { return reinterpret_cast<HKEY>(key); }
// The root is widened through LONG, so a predefined key number with the top bit set is
// sign-extended, as the HKEY constants are on 64-bit builds.
HKEY ToRoot(RegistryRoot root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root))); }

// Value names are ASCII constants of the program, or bytes of the ANSI
// code page.
std::wstring WideName(const char* name) {
  // A null or empty name gives an empty string, which the registry takes as the key's default
  // value.
  if (!name || !*name) return std::wstring();
  const int count = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), count);
  // count includes the terminator, so the string is cut back by one: "ab" gives a count of 3 and a
  // length of 2.
  wide.resize(static_cast<std::size_t>(count - 1));
  return wide;
}
}  // namespace

RegistryHandle RegistryOpenKey(RegistryRoot root, const char* subKey, std::uint32_t access) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(ToRoot(root), subKey, 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return reinterpret_cast<RegistryHandle>(key);
}

RegistryHandle RegistryCreateKey(RegistryRoot root, const char* subKey, std::uint32_t access) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(ToRoot(root), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return reinterpret_cast<RegistryHandle>(key);
}

bool RegistryCloseKey(RegistryHandle key) { return key && RegCloseKey(ToKey(key)) == ERROR_SUCCESS; }

bool RegistryQueryMaxValueDataSize(RegistryHandle key, std::uint32_t* size) {
  DWORD largest = 0;
  // largest receives the size in bytes of the largest value data under the key, which can size a
  // buffer for RegistryQueryValue.
  if (!key || RegQueryInfoKeyA(ToKey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &largest, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  *size = largest;
  return true;
}

bool RegistryQueryValue(RegistryHandle key, const char* name, void* buffer, std::uint32_t* size, std::uint32_t* type) {
  // size carries the buffer's capacity in and the bytes stored out. On failure neither output is
  // written, so a buffer that is too small does not report the size it needs.
  DWORD valueType = *type;
  DWORD valueSize = *size;
  if (!key ||
      RegQueryValueExA(ToKey(key), name, nullptr, &valueType, static_cast<BYTE*>(buffer), &valueSize) != ERROR_SUCCESS)
    return false;
  *size = valueSize;
  *type = valueType;
  return true;
}

bool RegistrySetValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
  return key && RegSetValueExA(ToKey(key), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

RegistryValueState RegistryQueryRawValue(RegistryHandle key, const char* name, std::vector<std::uint8_t>* data,
                                         std::uint32_t* type) {
  data->clear();
  if (!key) return RegistryValueState::Failed;
  const std::wstring wide = WideName(name);
  DWORD valueType = REG_NONE;
  DWORD size = 0;
  // The first call passes no buffer, only to learn the size.
  LONG result = RegQueryValueExW(ToKey(key), wide.c_str(), nullptr, &valueType, nullptr, &size);
  // The value may grow between the two questions: ask until it fits.
  while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
    data->resize(size);
    DWORD got = size;
    // On ERROR_MORE_DATA, got returns the new size needed and the next pass uses it. A zero size
    // passes a null buffer.
    result = RegQueryValueExW(ToKey(key), wide.c_str(), nullptr, &valueType, size ? data->data() : nullptr, &got);
    if (result == ERROR_SUCCESS) {
      // The stored value may be shorter than asked, so the vector is cut to what was written.
      data->resize(got);
      *type = valueType;
      return RegistryValueState::Present;
    }
    size = got;
  }
  SetLastError(static_cast<DWORD>(result));
  // Only a missing value counts as Absent; any other code, such as access denied, is Failed.
  return result == ERROR_FILE_NOT_FOUND ? RegistryValueState::Absent : RegistryValueState::Failed;
}

bool RegistryQueryText(RegistryHandle key, const char* name, std::u16string* text) {
  text->clear();
  std::vector<std::uint8_t> data;
  std::uint32_t type = REG_NONE;
  if (RegistryQueryRawValue(key, name, &data, &type) != RegistryValueState::Present) return false;
  // Bytes are paired low byte first into UTF-16 units, stopping at the first zero unit, and an odd
  // last byte is dropped. The value's type is not looked at.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text->push_back(unit);
  }
  return true;
}

bool RegistrySetRawValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data,
                         std::uint32_t size) {
  if (!key) return false;
  const std::wstring wide = WideName(name);
  const LONG result = RegSetValueExW(ToKey(key), wide.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  // The LONG result is a Win32 error code, so it becomes the thread's last error for the caller.
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

bool RegistryDeleteValue(RegistryHandle key, const char* name) {
  if (!key) return false;
  const std::wstring wide = WideName(name);
  const LONG result = RegDeleteValueW(ToKey(key), wide.c_str());
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

}  // namespace platform
