// A version as the product's uninstall entry and the patches write it: one
// to four decimal parts joined by dots ("1.01"). Versions compare part by
// part as numbers, a missing part counting as 0, so "1.01" equals "1.1" and
// "1.10" is newer than "1.9". Each part fits the 16-bit fields of a
// Windows version resource, from which the resource's four numbers derive.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"

class VersionNumber {
public:
  static constexpr std::size_t MaxParts = 4;
  // Leading zeros count ("1.01"), but a part longer than this is refused.
  static constexpr std::size_t MaxPartDigits = 5;

  // The version `text` names; InvalidArgument, with a detail saying what
  // is wrong, for anything but 1 to 4 dot-separated decimal parts of at
  // most 65535 each.
  static Expected<VersionNumber> Parse(std::string_view text);

  // The text it was parsed from, unchanged ("1.01" stays "1.01").
  const std::string& GetText() const { return Text; }
  // The parts as numbers; the unused ones are 0.
  const std::array<std::uint16_t, MaxParts>& GetParts() const { return Parts; }

  // The four numbers of the version resource (FILEVERSION): the first part
  // first, the last part last, those between in order after the first,
  // zeros in what is left: "1.01" -> 1,0,0,1; "1.2.3" -> 1,2,0,3;
  // "2" -> 2,0,0,0; "1.2.3.4" -> 1,2,3,4.
  std::array<std::uint16_t, 4> ResourceNumbers() const;
  // Those numbers as the resource's version strings write them: "1, 0, 0, 1".
  std::string ResourceNumbersText() const;

  // Numeric comparison of the parts (the texts may differ: "1.01" == "1.1").
  std::strong_ordering operator<=>(const VersionNumber& other) const { return Parts <=> other.Parts; }
  bool operator==(const VersionNumber& other) const { return Parts == other.Parts; }

private:
  std::string Text;
  std::array<std::uint16_t, MaxParts> Parts = {};
  std::size_t PartCount = 0;
};
