#include "codec/cipher_key.h"

#include <cstring>

#include "core/heap.h"

namespace {

constexpr char BuiltInDefaultPassPhrase[] = "K";
constexpr std::size_t DefaultPassPhraseCapacity = 256;
char DefaultPassPhrase[DefaultPassPhraseCapacity] = "K";

}  // namespace

CipherKeyText::~CipherKeyText() { oslHeapFree(nullptr, Data, 0); }

bool CipherKeyText::Assign(const std::uint8_t* bytes, std::size_t length) {
  oslHeapFree(nullptr, Data, 0);
  Data = nullptr;
  Size = 0;
  Data = static_cast<std::uint8_t*>(oslHeapAllocate(nullptr, length == 0 ? 1 : length, 0));
  if (!Data) return false;
  if (length) std::memcpy(Data, bytes, length);
  Size = length;
  return true;
}

const char* ekuraGetDefaultPassPhrase() { return DefaultPassPhrase; }

void ekuraSetDefaultPassPhrase(const char* passPhrase) {
  if (!passPhrase || !*passPhrase) passPhrase = BuiltInDefaultPassPhrase;
  std::size_t n = std::strlen(passPhrase);
  if (n >= DefaultPassPhraseCapacity) n = DefaultPassPhraseCapacity - 1;
  std::memcpy(DefaultPassPhrase, passPhrase, n);
  DefaultPassPhrase[n] = '\0';
}

bool ekuraPrepareCipherKey(CipherKeyText& key, const char* passPhrase) {
  if (!passPhrase || !*passPhrase) passPhrase = DefaultPassPhrase;
  const std::size_t given = std::strlen(passPhrase);
  if (given >= CipherKeyMinimumLength)
    return key.Assign(reinterpret_cast<const std::uint8_t*>(passPhrase), given);

  std::uint8_t bytes[CipherKeyMinimumLength];
  std::memcpy(bytes, passPhrase, given);
  bytes[given] = CipherKeyFiller;
  const std::size_t withFiller = given + 1;
  for (std::size_t i = withFiller; i < CipherKeyMinimumLength; ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[i - 1] + bytes[i % withFiller]);
  return key.Assign(bytes, CipherKeyMinimumLength);
}
