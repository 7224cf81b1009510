/*
 * Keeps the library's default pass phrase in a fixed buffer and turns a pass phrase into cipher
 * key text of at least CipherKeyMinimumLength bytes. A phrase that long is used as it is; a
 * shorter one gets the filler and derived bytes.
 */
#include "codec/cipher_key.h"

#include <cstring>


namespace {

constexpr char BuiltInDefaultPassPhrase[] = "K";
constexpr std::size_t DefaultPassPhraseCapacity = 256;
char DefaultPassPhrase[DefaultPassPhraseCapacity] = "K";

// False when the string could not get its buffer.
bool AssignKey(EString& key, const char* bytes, std::size_t length) {
  key.Assign(bytes, static_cast<std::uint32_t>(length));
  return key.GetBuffer() != nullptr && key.GetLength() == length;
}

}  // namespace

const char* ekuraGetDefaultPassPhrase() { return DefaultPassPhrase; }

void ekuraSetDefaultPassPhrase(const char* passPhrase) {
  if (!passPhrase || !*passPhrase) passPhrase = BuiltInDefaultPassPhrase;
  std::size_t n = std::strlen(passPhrase);
  // A 300-byte phrase keeps its first 255 bytes, leaving room for the terminator.
  if (n >= DefaultPassPhraseCapacity) n = DefaultPassPhraseCapacity - 1;
  std::memcpy(DefaultPassPhrase, passPhrase, n);
  DefaultPassPhrase[n] = '\0';
}

bool ekuraPrepareCipherKey(EString& key, const char* passPhrase) {
  if (!passPhrase || !*passPhrase) passPhrase = DefaultPassPhrase;
  const std::size_t given = std::strlen(passPhrase);
  if (given >= CipherKeyMinimumLength) return AssignKey(key, passPhrase, given);

  std::uint8_t bytes[CipherKeyMinimumLength];
  std::memcpy(bytes, passPhrase, given);
  bytes[given] = CipherKeyFiller;
  const std::size_t withFiller = given + 1;
  for (std::size_t i = withFiller; i < CipherKeyMinimumLength; ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[i - 1] + bytes[i % withFiller]);
  return AssignKey(key, reinterpret_cast<const char*>(bytes), CipherKeyMinimumLength);
}
