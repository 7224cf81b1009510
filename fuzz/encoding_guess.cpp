// Arbitrary bytes into GuessEncoding, as `kura convert --guess` reads them.
// Whatever the bytes, the guess is one of the four byte encodings or none;
// the length and zero-terminated forms agree; bytes below 0x80 are
// shift_jis unless they hold ESC $ B, and only such bytes are iso-2022-jp;
// the bytes then decode in the guessed encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/string.h"
#include "text/encoding/encoding.h"
#include "text/encoding/encoding_guess.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool AllBelow0x80(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] >= 0x80) return false;
  }
  return true;
}

bool HoldsEscape(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0x1B && data[i + 1] == '$' && data[i + 2] == 'B') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  const int guess = GuessEncoding(text, static_cast<std::ptrdiff_t>(size));
  Check(guess >= -1 && guess < encUTF16);

  const EString bytes(text, static_cast<std::uint32_t>(size));
  if (bytes.GetLength() == size) Check(GuessEncoding(bytes) == guess);
  const std::string terminated(text, size);
  const std::size_t prefix = std::strlen(terminated.c_str());
  Check(GuessEncoding(terminated.c_str(), -1) == GuessEncoding(text, static_cast<std::ptrdiff_t>(prefix)));

  if (AllBelow0x80(data, size)) Check(guess == (HoldsEscape(data, size) ? encISO2022JP : encShiftJIS));
  if (guess == encISO2022JP) Check(AllBelow0x80(data, size) && HoldsEscape(data, size));

  if (guess >= 0 && bytes.GetLength() == size) {
    EWideString decoded;
    Check(DecodeText(decoded, bytes, guess) == oslErrorSuccess || size > (1u << 16));
  }
  return 0;
}
