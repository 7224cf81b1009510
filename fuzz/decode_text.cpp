// Arbitrary bytes through every decoder and GuessEncoding, and the decoded
// text back through the matching encoder, with buffers large enough and too
// small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/utf8.h"
#include "text/encoding/encoding.h"
#include "text/encoding/encoding_guess.h"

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

// A buffer of `capacity` units followed by guard units that no
// conversion may touch.
template <typename Unit>
class GuardedBuffer {
public:
  explicit GuardedBuffer(std::ptrdiff_t capacity)
      : Capacity(capacity), Units(new Unit[static_cast<std::size_t>(capacity + kGuard)]) {
    for (std::ptrdiff_t i = 0; i < kGuard; ++i) Units[capacity + i] = kGuardUnit;
  }
  ~GuardedBuffer() { delete[] Units; }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  Unit* Data() { return Units; }
  bool GuardIntact() const {
    for (std::ptrdiff_t i = 0; i < kGuard; ++i)
      if (Units[Capacity + i] != kGuardUnit) return false;
    return true;
  }

private:
  static constexpr std::ptrdiff_t kGuard = 8;
  static constexpr Unit kGuardUnit = static_cast<Unit>(0x5A);
  std::ptrdiff_t Capacity;
  Unit* Units;
};

// Capacities below `count` worth trying: one unit, half, all but one, and
// one chosen by the input.
int SmallCapacities(std::ptrdiff_t count, std::uint8_t seed, std::ptrdiff_t* out) {
  int n = 0;
  for (const std::ptrdiff_t c : {std::ptrdiff_t{1}, count / 2, count - 1, count > 0 ? seed % count : 0})
    if (c > 0 && c < count) out[n++] = c;
  return n;
}

// Every encoder with too small a buffer writes exactly the first
// `capacity` bytes of the full result, nothing past them, and still
// returns the full count.
void CheckEncodeForms(int index, const EWideString& text, const EString& encoded, std::uint8_t seed) {
  const char16_t* units = text.GetText();
  const auto length = static_cast<std::ptrdiff_t>(text.GetLength());
  const std::ptrdiff_t count = EncodeUnits(index, units, length, nullptr, 0);
  Check(count == static_cast<std::ptrdiff_t>(encoded.GetLength()));
  std::ptrdiff_t capacities[4];
  const int tries = SmallCapacities(count, seed, capacities);
  for (int t = 0; t < tries; ++t) {
    const std::ptrdiff_t capacity = capacities[t];
    GuardedBuffer<char> bytes(capacity);
    Check(EncodeUnits(index, units, length, bytes.Data(), capacity) == count);
    Check(bytes.GuardIntact());
    Check(std::memcmp(bytes.Data(), encoded.GetText(), static_cast<std::size_t>(capacity)) == 0);
    // The double-byte encoders have entry points of their own.
    if (index == encShiftJIS || index == encEUCJP) {
      GuardedBuffer<char> direct(capacity);
      const std::ptrdiff_t got = index == encShiftJIS ? UnicodeToShiftJIS(units, length, direct.Data(), capacity)
                                                      : UnicodeToEUC(units, length, direct.Data(), capacity);
      Check(got == count && direct.GuardIntact());
      Check(std::memcmp(direct.Data(), encoded.GetText(), static_cast<std::size_t>(capacity)) == 0);
    }
  }
  // The terminated form stops at the first zero unit and adds one.
  std::ptrdiff_t zero = 0;
  while (zero < length && units[zero] != 0) ++zero;
  const std::ptrdiff_t terminated = EncodeUnits(index, units, -1, nullptr, 0);
  Check(terminated == EncodeUnits(index, units, zero, nullptr, 0) + 1);
  GuardedBuffer<char> cut(terminated - 1);
  Check(EncodeUnits(index, units, -1, cut.Data(), terminated - 1) == terminated && cut.GuardIntact());
}

// The UTF-8 string conversions of the runtime, with too small buffers.
void CheckUTF8Forms(const char* data, int size, const EWideString& text, std::uint8_t seed) {
  const auto length = static_cast<int>(text.GetLength());
  const int bytes = UnicodeToUTF8(text.GetText(), length, nullptr, 0);
  const int units = UTF8ToUnicode(data, size, nullptr, 0);
  std::ptrdiff_t capacities[4];
  const int encodeTries = SmallCapacities(bytes, seed, capacities);
  for (int t = 0; t < encodeTries; ++t) {
    const int capacity = static_cast<int>(capacities[t]);
    GuardedBuffer<char> out(capacity);
    Check(UnicodeToUTF8(text.GetText(), length, out.Data(), capacity) == bytes && out.GuardIntact());
  }
  const int decodeTries = SmallCapacities(units, seed, capacities);
  for (int t = 0; t < decodeTries; ++t) {
    const int capacity = static_cast<int>(capacities[t]);
    GuardedBuffer<char16_t> out(capacity);
    Check(UTF8ToUnicode(data, size, out.Data(), capacity) == units && out.GuardIntact());
  }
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
    CheckEncodeForms(index, text, encoded, size > 0 ? data[size - 1] : 0);
    if (index == encUTF8) CheckUTF8Forms(bytes, static_cast<int>(size), text, size > 0 ? data[0] : 0);
    EWideString again;
    Check(DecodeText(again, encoded, index) == oslErrorSuccess);
    // UTF-8 and UTF-16 carry every unit, so their round trip is exact.
    if (index == encUTF8 || index == encUTF16) Check(again == text);
  }
  EWideString untouched(u"x");
  Check(DecodeText(untouched, source, encCount) != oslErrorSuccess && untouched == u"x");
  return 0;
}
