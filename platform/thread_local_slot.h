// Thread-local storage slots and the current thread's id.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t NoTlsSlot = 0xFFFFFFFFu;

std::uint32_t TlsAllocate();  // NoTlsSlot when none is left
void TlsRelease(std::uint32_t slot);
void* TlsGet(std::uint32_t slot);
void TlsSet(std::uint32_t slot, void* value);

std::uint32_t CurrentThreadId();

}  // namespace platform
