// Registry keys: open, create, close, largest value size, read a value,
// write a value. Key paths and value names are bytes in the system ANSI
// code page; '\' separates the parts of a key path.
//
// Windows: the real registry (RegOpenKeyExA & co.).
// POSIX: a file-backed stand-in. Its root directory is $KURA_REGISTRY, or
// $XDG_CONFIG_HOME/kura/registry (~/.config/kura/registry without
// XDG_CONFIG_HOME). Each root key is a directory named like the Windows
// constant ("HKEY_LOCAL_MACHINE"), each key a directory below it; key names
// are matched without regard to ASCII case. A key's values live in the
// text file "values" of its directory, one value per line:
//
//     <type> <name> <data>
//
// <type> is a decimal registry type (1 = REG_SZ, 4 = REG_DWORD); <name>
// is the value name, "@" for the unnamed default value; <data> the value's
// bytes exactly as stored (a REG_SZ includes its terminating zero, a
// REG_DWORD is four little-endian bytes); "-" for no bytes. In names and
// data every byte below 0x21, above 0x7E, and '\', '@' and '-' at the
// start, is written as \xHH (two lower-case hex digits). Lines starting
// with '#' are comments. The file is replaced atomically (a temporary
// file, then rename) on every change. The stand-in has one view: the
// 32-bit and 64-bit view flags are accepted and ignored. Access masks
// that ask for writing need a writable key directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct RegistryKeyRecord;
using RegistryHandle = RegistryKeyRecord*;  // null: none

// Root keys, with the values of the Windows predefined handles.
enum class RegistryRoot : std::uint32_t {
  ClassesRoot = 0x80000000,
  CurrentUser = 0x80000001,
  LocalMachine = 0x80000002,
  Users = 0x80000003,
};

// Access mask bits, with the Windows values.
constexpr std::uint32_t KeyQueryValue = 0x0001;
constexpr std::uint32_t KeySetValue = 0x0002;
constexpr std::uint32_t KeyCreateSubKey = 0x0004;
constexpr std::uint32_t KeyRead = 0x20019;
constexpr std::uint32_t KeyWrite = 0x20006;
constexpr std::uint32_t KeyAllAccess = 0xF003F;
constexpr std::uint32_t KeyWow64_64Key = 0x0100;  // the 64-bit view
constexpr std::uint32_t KeyWow64_32Key = 0x0200;  // the 32-bit view

// Value types.
constexpr std::uint32_t RegNone = 0;
constexpr std::uint32_t RegSz = 1;
constexpr std::uint32_t RegBinary = 3;
constexpr std::uint32_t RegDword = 4;

// Opens an existing key; null when the system refuses.
RegistryHandle RegistryOpenKey(RegistryRoot root, const char* subKey, std::uint32_t access);
// Opens a key, creating it and any missing parents; null on failure.
RegistryHandle RegistryCreateKey(RegistryRoot root, const char* subKey, std::uint32_t access);
// False when the system reports an error (the handle is then still open).
bool RegistryCloseKey(RegistryHandle key);

// The largest data size of the key's values (0 with no values).
bool RegistryQueryMaxValueDataSize(RegistryHandle key, std::uint32_t* size);

// Reads a value's data whatever its type: `*size` announces the buffer's
// size and receives the data's size; `*type` receives the type. Fails
// (false) when there is no such value or the data do not fit.
bool RegistryQueryValue(RegistryHandle key, const char* name, void* buffer, std::uint32_t* size, std::uint32_t* type);

bool RegistrySetValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data, std::uint32_t size);

// A value's data as UTF-16 text up to its first zero unit, whatever its
// type. Windows: RegQueryValueExW, so that a path outside the ANSI code page
// arrives whole. POSIX: the stored bytes (ANSI code page) converted. False
// when there is no such value or it cannot be read.
bool RegistryQueryText(RegistryHandle key, const char* name, std::u16string* text);

enum class RegistryValueState : std::uint8_t { Present, Absent, Failed };

// A value's data exactly as the system keeps it (Windows: through the wide
// API, text in UTF-16) and its type, for putting it back unchanged later
// with RegistrySetRawValue.
RegistryValueState RegistryQueryRawValue(RegistryHandle key, const char* name, std::vector<std::uint8_t>* data,
                                         std::uint32_t* type);
bool RegistrySetRawValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data,
                         std::uint32_t size);
// Removes a value; false when it could not be removed (a missing value
// included).
bool RegistryDeleteValue(RegistryHandle key, const char* name);

}  // namespace platform
