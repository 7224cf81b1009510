// In-process glibc iconv for comparing our conversions with the platform's.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace kura_test {

// Owns one glibc conversion descriptor and closes it on destruction, so copying is deleted to
// prevent a double close. iconv_open reports failure as (iconv_t)-1, which valid() tests before
// any use.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // All of `input` converted, or nothing when any of it cannot be.
  std::optional<std::string> Convert(std::string_view input) {
    // Resets the descriptor to its initial shift state, so a stateful encoding left mid-sequence
    // by an earlier call does not affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Allows four output bytes per input byte plus 16 for the final flush.
    std::string output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    // Flushes any pending shift sequence. A failure here also discards the whole result.
    if (iconv(cd_, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    // `outLeft` is the unused tail, so output.size() minus outLeft is the written length.
    output.resize(output.size() - outLeft);
    return output;
  }

  // The longest convertible text: each unconvertible character is skipped
  // (`step` input bytes at a time) and counted in `skipped`.
  std::string ConvertSkipping(std::string_view input, size_t step, size_t& skipped) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    skipped = 0;
    // Every failure skips `step` bytes, or only what remains when less is left, and counts one
    // skip. The loop ends when iconv succeeds or the input runs out.
    while (inLeft > 0) {
      if (iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
      const size_t skip = inLeft < step ? inLeft : step;
      in += skip;
      inLeft -= skip;
      ++skipped;
    }
    // Flushes the shift state. Its result is not checked, since whatever was written is kept.
    iconv(cd_, nullptr, nullptr, &out, &outLeft);
    output.resize(output.size() - outLeft);
    return output;
  }

 private:
  iconv_t cd_;
};

// UTF-16LE bytes <-> units.
inline std::u16string UnitsFromLE(const std::string& bytes) {
  // An odd final byte is dropped. Each unit takes its low byte first, so bytes 0x42 and 0x30 give
  // U+3042.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return units;
}

inline std::string LEFromUnits(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Writes the low byte before the high one, the reverse of UnitsFromLE.
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

}  // namespace kura_test
