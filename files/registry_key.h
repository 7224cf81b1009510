// One open key of the Windows registry, read and written as string values.
// On POSIX the registry is a file-backed stand-in (see platform/registry.h
// for where it lives and its file format).
#pragma once

#include <cstdint>
#include <vector>

#include "core/object.h"
#include "core/status.h"
#include "core/string.h"
#include "platform/registry.h"

class ERegistryKey : public OSLObject {
  OSL_DECLARE_CLASS()

public:
  using Root = platform::RegistryRoot;

  ERegistryKey() = default;
  ~ERegistryKey() override;
  ERegistryKey(const ERegistryKey&) = delete;
  ERegistryKey& operator=(const ERegistryKey&) = delete;

  // Opens an existing sub-key (bytes in the system ANSI code page) with
  // the access mask (platform::KeyRead, KeyAllAccess, ..., optionally with
  // platform::KeyWow64_32Key for the 32-bit view). A key already open is
  // closed first. 0 on success, 1 on failure.
  int Open(Root root, const char* subKey, std::uint32_t access);
  // As Open, but creates the key (and missing parents) when it is absent.
  int Create(Root root, const char* subKey, std::uint32_t access);
  void Close();
  bool IsOpen() const { return OpenFlag != 0; }

  // The value's text, whatever its type: its data up to the first zero
  // byte. A copy of `defaultText` when the key is not open or the value
  // cannot be read.
  EString QueryString(const char* valueName, const char* defaultText) const;
  // Stores `text` and its terminating zero as a REG_SZ value. 0 on
  // success, 1 on failure.
  int SetString(const char* valueName, const char* text);
  // Stores a REG_DWORD value (four little-endian bytes). 0 on success.
  int SetDword(const char* valueName, std::uint32_t value);

  // The value's text as UTF-16, up to its first zero unit: a path outside
  // the ANSI code page arrives whole (Windows reads it through the wide
  // API). Empty when the key is not open or the value cannot be read.
  EWideString QueryWideString(const char* valueName) const;

  // A value exactly as stored, for putting it back unchanged.
  struct SavedValue {
    bool Present = false;  // false: there was no such value
    std::uint32_t Type = 0;
    std::vector<std::uint8_t> Data;
  };
  // Reads the value into `*saved` (absent is a success with Present false).
  Status SaveValue(const char* valueName, SavedValue* saved) const;
  // Makes the value what SaveValue found: the same type and bytes, or no
  // such value.
  Status RestoreValue(const char* valueName, const SavedValue& saved);

private:
  platform::RegistryHandle Key = nullptr;
  std::uint32_t OpenFlag = 0;
};
