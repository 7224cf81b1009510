// Version resources (RT_VERSION) laid out as resource compilers write them,
// built by hand for tests: one string table "041104b0" and the translation
// 0x0411/1200, as patch.rc declares them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kura::test {

struct VersionBlockSpec {
  std::array<std::uint16_t, 4> FileVersion = {1, 0, 0, 1};
  std::array<std::uint16_t, 4> ProductVersion = {1, 0, 0, 1};
  // Name and value of each string, in order.
  std::vector<std::pair<std::u16string, std::u16string>> Strings = {
      {u"FileDescription", u"Patch 1.01"},
      {u"FileVersion", u"1, 0, 0, 1"},
      {u"InternalName", u"Patch"},
      {u"ProductVersion", u"1.01"},
  };
};

// The block's bytes: a node's length ends with its last byte, the padding
// before a sibling counts to the parent.
std::vector<std::uint8_t> BuildVersionBlock(const VersionBlockSpec& spec = {});

}  // namespace kura::test
