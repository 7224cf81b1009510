// Arbitrary bytes through every decoder and GuessEncoding, and the decoded
// text back through the matching encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/encoding.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The buffer forms must count what they write, whatever the capacity.
void CheckBufferForms(int index, const char* data, std::ptrdiff_t size, const EWideString& text) {
  const std::ptrdiff_t count = DecodeBytes(index, data, size, nullptr, 0);
  Check(count == static_cast<std::ptrdiff_t>(text.GetLength()));
  const std::ptrdiff_t half = count / 2;
  char16_t* units = new char16_t[half + 1];
  units[half] = u'#';
  Check(DecodeBytes(index, data, size, units, half) == count);
  Check(units[half] == u'#');
  Check(std::memcmp(units, text.GetText(), static_cast<size_t>(half) * sizeof(char16_t)) == 0);
  delete[] units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const EString source(bytes, static_cast<std::uint32_t>(size));

  const int guess = GuessEncoding(source);
  Check(guess >= -1 && guess <= encEUCJP);

  for (int index = encShiftJIS; index <= encUTF16; ++index) {
    EWideString text;
    Check(DecodeText(text, source, index) == oslErrorSuccess);
    CheckBufferForms(index, bytes, static_cast<std::ptrdiff_t>(size), text);

    EString encoded;
    Check(EncodeText(encoded, text, index) == oslErrorSuccess);
    EWideString again;
    Check(DecodeText(again, encoded, index) == oslErrorSuccess);
    // UTF-8 and UTF-16 carry every unit, so their round trip is exact.
    if (index == encUTF8 || index == encUTF16) Check(again == text);
  }
  EWideString untouched(u"x");
  Check(DecodeText(untouched, source, encCount) != oslErrorSuccess && untouched == u"x");
  return 0;
}
