/*
 * Parses a dotted version into its numbers and its text as given, and spreads those numbers over
 * the four fields a version resource holds, also as comma-separated text.
 */
#include "patch/version.h"

namespace {

constexpr char NoVersion[] = "a version is one to four numbers joined by dots, such as 1.01";
constexpr char PartTooLarge[] = "each number of a version is at most 65535";
constexpr std::uint32_t MaxPartValue = 0xFFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Expected<VersionNumber> VersionNumber::Parse(std::string_view text) {
  VersionNumber version;
  std::size_t at = 0;
  for (;;) {
    // Checked before each number is read, so text with one dot too many fails here instead of
    // writing past Parts.
    if (version.PartCount == MaxParts) return Status(StatusCode::InvalidArgument, NoVersion);
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (at < text.size() && IsDigit(text[at])) {
      if (++digits > MaxPartDigits) return Status(StatusCode::InvalidArgument, NoVersion);
      value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    }
    // An empty number fails: a leading, doubled or trailing dot, or empty text.
    if (digits == 0) return Status(StatusCode::InvalidArgument, NoVersion);
    if (value > MaxPartValue) return Status(StatusCode::InvalidArgument, PartTooLarge);
    version.Parts[version.PartCount++] = static_cast<std::uint16_t>(value);
    if (at == text.size()) break;
    if (text[at++] != '.') return Status(StatusCode::InvalidArgument, NoVersion);
  }
  version.Text.assign(text);
  return version;
}

std::array<std::uint16_t, 4> VersionNumber::ResourceNumbers() const {
  std::array<std::uint16_t, 4> numbers = {};
  if (PartCount == 0) return numbers;
  numbers[0] = Parts[0];
  if (PartCount == 1) return numbers;
  // The last part goes to the fourth field and middle parts keep their place: 1.01 gives 1, 0, 0,
  // 1, and 1.2.3 gives 1, 2, 0, 3.
  numbers[3] = Parts[PartCount - 1];
  for (std::size_t i = 1; i + 1 < PartCount; ++i) numbers[i] = Parts[i];
  return numbers;
}

std::string VersionNumber::ResourceNumbersText() const {
  const std::array<std::uint16_t, 4> numbers = ResourceNumbers();
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}
