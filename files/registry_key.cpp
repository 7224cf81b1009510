/*
 * Wraps one open registry key: Open or Create closes any key held and stores the new handle, and
 * OpenFlag marks it open, so every query or set refuses to act while it is clear. SaveValue
 * captures a value's raw type and bytes, and RestoreValue re-reads the current value through
 * SaveValue so that it writes or deletes only when that differs.
 */
#include "files/registry_key.h"

#include <cstring>

#include "core/little_endian.h"

OSL_IMPLEMENT_CLASS(ERegistryKey, OSLObject, "ERegistryKey")

namespace {
// The buffer holds the largest value plus room for a terminator.
constexpr std::uint32_t TerminatorRoom = 2;
}  // namespace

ERegistryKey::~ERegistryKey() { Close(); }

int ERegistryKey::Open(Root root, const char* subKey, std::uint32_t access) {
  Close();
  Key = platform::RegistryOpenKey(root, subKey, access);
  OpenFlag = Key ? 1 : 0;
  return Key ? 0 : 1;
}

int ERegistryKey::Create(Root root, const char* subKey, std::uint32_t access) {
  Close();
  Key = platform::RegistryCreateKey(root, subKey, access);
  OpenFlag = Key ? 1 : 0;
  return Key ? 0 : 1;
}

void ERegistryKey::Close() {
  if (!OpenFlag) return;
  // When the system refuses to close the key, the handle and flag stay set, so a later Close or
  // the destructor tries again.
  if (platform::RegistryCloseKey(Key)) {
    OpenFlag = 0;
    Key = nullptr;
  }
}

EString ERegistryKey::QueryString(const char* valueName, const char* defaultText) const {
  std::uint32_t largest = 0;
  if (!OpenFlag || !platform::RegistryQueryMaxValueDataSize(Key, &largest)) return EString(defaultText);
  // Rejects a size that would overflow once the terminator room is added: 0xFFFFFFFE plus 2 would
  // wrap to 0.
  if (largest > 0xFFFFFFFFu - TerminatorRoom) return EString(defaultText);
  EString text;
  text.Reserve(largest + TerminatorRoom);
  char* buffer = text.GetBuffer();
  if (!buffer) return EString(defaultText);
  // Only the largest size is offered to the read, leaving the two reserved bytes beyond it.
  std::uint32_t size = largest;
  std::uint32_t type = platform::RegSz;
  const bool read = platform::RegistryQueryValue(Key, valueName, buffer, &size, &type);
  if (!read) return EString(defaultText);
  // The data of any type count up to their first zero byte.
  const std::uint32_t limit = size < text.GetCapacity() ? size : text.GetCapacity();
  // Bounded by both the reported size and the capacity, so the search stays inside the buffer;
  // with no zero byte the whole data is kept.
  const void* zero = std::memchr(buffer, 0, limit);
  text.SetLength(zero ? static_cast<std::uint32_t>(static_cast<const char*>(zero) - buffer) : limit);
  return text;
}

int ERegistryKey::SetString(const char* valueName, const char* text) {
  if (!OpenFlag) return 1;
  const char* data = text ? text : "";
  // The count includes the terminating zero, so an empty or null text stores a single zero byte.
  const auto size = static_cast<std::uint32_t>(std::strlen(data) + 1);
  return platform::RegistrySetValue(Key, valueName, platform::RegSz, data, size) ? 0 : 1;
}

int ERegistryKey::SetDword(const char* valueName, std::uint32_t value) {
  if (!OpenFlag) return 1;
  std::uint8_t data[4];
  le::Store32(data, value);
  return platform::RegistrySetValue(Key, valueName, platform::RegDword, data, sizeof data) ? 0 : 1;
}

EWideString ERegistryKey::QueryWideString(const char* valueName) const {
  std::u16string text;
  if (!OpenFlag || !platform::RegistryQueryText(Key, valueName, &text)) return EWideString();
  return EWideString(text.c_str());
}

Status ERegistryKey::SaveValue(const char* valueName, SavedValue* saved) const {
  *saved = SavedValue();
  // *saved was cleared before this check, so a closed key reports Present false.
  if (!OpenFlag) return Status(StatusCode::InvalidArgument);
  switch (platform::RegistryQueryRawValue(Key, valueName, &saved->Data, &saved->Type)) {
    case platform::RegistryValueState::Present:
      saved->Present = true;
      return Status::Ok();
    case platform::RegistryValueState::Absent:
      return Status::Ok();
    case platform::RegistryValueState::Failed:
      break;
  }
  return Status(StatusCode::AccessDenied);
}

Status ERegistryKey::RestoreValue(const char* valueName, const SavedValue& saved) {
  if (!OpenFlag) return Status(StatusCode::InvalidArgument);
  SavedValue now;
  // A failure to read the current value stops the restore before anything is written.
  if (Status read = SaveValue(valueName, &now); read.Failed()) return read;
  if (now.Present == saved.Present && (!now.Present || (now.Type == saved.Type && now.Data == saved.Data)))
    return Status::Ok();
  if (!saved.Present) {
    return platform::RegistryDeleteValue(Key, valueName) ? Status::Ok() : Status(StatusCode::AccessDenied);
  }
  const auto size = static_cast<std::uint32_t>(saved.Data.size());
  // An empty saved value passes a null pointer with size zero.
  return platform::RegistrySetRawValue(Key, valueName, saved.Type, size ? saved.Data.data() : nullptr, size)
             ? Status::Ok()
             : Status(StatusCode::AccessDenied);
}
