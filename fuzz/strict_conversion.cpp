// Arbitrary bytes through `kura convert`'s exact conversions: the first
// byte picks the source encoding, the rest is the text. What one strict
// decoder accepts must come back through every strict encoder either
// refused, with the fault inside the text, or as valid bytes that read
// back as text of the same length which writes the same bytes again;
// UTF-8 and UTF-16 come back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/encoding/encoding.h"
#include "text/encoding/strict_conversion.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameText(const EWideString& a, const EWideString& b) {
  return a.GetLength() == b.GetLength() &&
         std::memcmp(a.GetText(), b.GetText(), a.GetLength() * sizeof(char16_t)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int source = data[0] % encCount;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<std::ptrdiff_t>(size - 1);

  EWideString text;
  ConversionFault fault;
  const Status decoded = DecodeStrict(source, bytes, length, text, &fault);
  if (decoded.GetCode() == StatusCode::Damaged) {
    Check(fault.Count >= 1 && fault.First >= 0 && fault.First < length && fault.FirstLength >= 1 &&
          fault.First + fault.FirstLength <= length);
    return 0;
  }
  if (!decoded.IsOk()) return 0;  // memory
  Check(fault.Count == 0);

  for (int target = 0; target < encCount; ++target) {
    EString encoded;
    ConversionFault refused;
    const Status status = EncodeStrict(target, text, encoded, &refused);
    if (status.GetCode() == StatusCode::Damaged) {
      Check(refused.Count >= 1 && refused.First >= 0 && refused.First < static_cast<std::ptrdiff_t>(text.GetLength()) &&
            refused.Character != 0);
      continue;
    }
    if (!status.IsOk()) continue;
    // The bytes are valid where they go. They read back as the same text
    // but for the characters the tables write under another's code (the
    // wave dash as the full-width tilde, the yen sign as the backslash),
    // so the text read back writes the same bytes again.
    EWideString back;
    ConversionFault again;
    Check(DecodeStrict(target, encoded.GetText(), encoded.GetLength(), back, &again).IsOk());
    Check(back.GetLength() == text.GetLength());
    if (target == encUTF8 || target == encUTF16) Check(SameText(back, text));
    EString rewritten;
    ConversionFault none;
    Check(EncodeStrict(target, back, rewritten, &none).IsOk());
    Check(rewritten.GetLength() == encoded.GetLength() &&
          std::memcmp(rewritten.GetText(), encoded.GetText(), encoded.GetLength()) == 0);
    if (target == source && (source == encUTF8 || source == encUTF16)) {
      Check(static_cast<std::ptrdiff_t>(encoded.GetLength()) == length &&
            std::memcmp(encoded.GetText(), bytes, static_cast<std::size_t>(length)) == 0);
    }
  }
  return 0;
}
