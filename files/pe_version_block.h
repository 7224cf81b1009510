// The version resource (RT_VERSION) of a Windows executable: a tree of
// nodes, each a 16-bit length, value length and type, a zero-terminated
// UTF-16 key, its value and its children, the value and every child on a
// 4-byte boundary. The root "VS_VERSION_INFO" holds the fixed file
// information; below it "StringFileInfo" holds one string table per
// language and code page, "VarFileInfo" the translations.
//
// The block is read whole, changed and written back in the layout resource
// compilers give it (a node's length ends with its last byte; the padding
// before a sibling belongs to the parent), so that a block read and written
// unchanged keeps its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace pe {

// VS_FIXEDFILEINFO, the root's value.
constexpr std::uint32_t FixedFileInfoSize = 52;
constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t FixedFileVersionHigh = 8;  // two 16-bit numbers each, the first one high
constexpr std::uint32_t FixedFileVersionLow = 12;
constexpr std::uint32_t FixedProductVersionHigh = 16;
constexpr std::uint32_t FixedProductVersionLow = 20;

constexpr char16_t VersionRootKey[] = u"VS_VERSION_INFO";
constexpr char16_t StringFileInfoKey[] = u"StringFileInfo";

}  // namespace pe

class EPEVersionBlock {
public:
  // The four 16-bit numbers of a version, most significant first.
  using Numbers = std::array<std::uint16_t, 4>;

  struct Node {
    std::u16string Key;
    bool IsText = false;              // type 1: the value is UTF-16 text
    std::vector<std::uint8_t> Value;  // text: its units and the terminating zero
    std::vector<Node> Children;
  };

  // The block in `bytes`; Damaged (with a detail) when its nodes do not fit
  // one another or the root is no "VS_VERSION_INFO" with fixed information.
  static Expected<EPEVersionBlock> Parse(std::span<const std::uint8_t> bytes);
  // The block's bytes; LimitExceeded when a node has outgrown its 16-bit
  // length.
  Expected<std::vector<std::uint8_t>> Write() const;

  // The value of string `name` in the first string table that has it
  // (without its terminator); none when no table has it.
  std::optional<std::u16string> GetString(std::u16string_view name) const;
  // Sets string `name` in every string table, appended to a table that
  // lacks it. A block without string tables stays without them.
  void SetString(std::u16string_view name, std::u16string_view value);

  Numbers GetFileVersion() const;
  Numbers GetProductVersion() const;
  void SetFileVersion(const Numbers& version);
  void SetProductVersion(const Numbers& version);

  const Node& GetRoot() const { return Root; }

private:
  Numbers GetNumbers(std::uint32_t highOffset, std::uint32_t lowOffset) const;
  void SetNumbers(std::uint32_t highOffset, std::uint32_t lowOffset, const Numbers& version);

  Node Root;
};
