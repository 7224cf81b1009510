#include "platform/registry.h"

#include <windows.h>

namespace platform {

namespace {
HKEY ToKey(RegistryHandle key) { return reinterpret_cast<HKEY>(key); }
HKEY ToRoot(RegistryRoot root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root))); }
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
  if (!key || RegQueryInfoKeyA(ToKey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &largest, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  *size = largest;
  return true;
}

bool RegistryQueryValue(RegistryHandle key, const char* name, void* buffer, std::uint32_t* size, std::uint32_t* type) {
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

}  // namespace platform
