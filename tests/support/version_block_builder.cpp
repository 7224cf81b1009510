/*
 * Writes a version resource as nested nodes. Node writes a node's header, key and value, lets a
 * callback append the children, then patches in the node's total length, which is known only once
 * the subtree is written. BuildVersionBlock packs the fixed version record into the root and nests
 * the string table and translation nodes under it.
 */
#include "support/version_block_builder.h"

#include <functional>

namespace kura::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Append16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Append32(Bytes& out, std::uint32_t value) {
  Append16(out, value & 0xFFFF);
  Append16(out, value >> 16);
}

void Align4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// One node: header, key, value; then `children` appends the children, each
// on a 4-byte boundary.
void Node(Bytes& out, const std::u16string& key, bool text, const Bytes& value, std::uint32_t valueLength,
          const std::function<void(Bytes&)>& children = {}) {
  // Aligning before taking `start` keeps padding between siblings out of a node's own length, so
  // only the parent counts it.
  Align4(out);
  const std::size_t start = out.size();
  Append16(out, 0);
  // For text this is a count of UTF-16 units including the terminator (u"Patch" gives 6 for 12
  // bytes); for binary values it is a byte count.
  Append16(out, valueLength);
  Append16(out, text ? 1 : 0);
  for (char16_t unit : key) Append16(out, unit);
  Append16(out, 0);
  Align4(out);
  out.insert(out.end(), value.begin(), value.end());
  if (children) children(out);
  // Back-patches the length, from the header to the last byte of the last child.
  Put16(out, start, static_cast<std::uint32_t>(out.size() - start));
}

Bytes Text(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) Append16(bytes, unit);
  Append16(bytes, 0);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> BuildVersionBlock(const VersionBlockSpec& spec) {
  Bytes fixed;
  Append32(fixed, 0xFEEF04BD);
  Append32(fixed, 0x00010000);
  // Each version packs into two 32-bit words, high part first: {1, 0, 0, 1} gives 0x00010000 and
  // 0x00000001.
  Append32(fixed, std::uint32_t{spec.FileVersion[0]} << 16 | spec.FileVersion[1]);
  Append32(fixed, std::uint32_t{spec.FileVersion[2]} << 16 | spec.FileVersion[3]);
  Append32(fixed, std::uint32_t{spec.ProductVersion[0]} << 16 | spec.ProductVersion[1]);
  Append32(fixed, std::uint32_t{spec.ProductVersion[2]} << 16 | spec.ProductVersion[3]);
  // With these seven the record has thirteen words, so the fixed value is 52 bytes.
  for (int i = 0; i < 7; ++i) Append32(fixed, i == 2 ? 0x00040004 : 0);  // mask, flags, OS, type...
  Bytes out;
  Node(out, u"VS_VERSION_INFO", false, fixed, static_cast<std::uint32_t>(fixed.size()), [&](Bytes& o) {
    Node(o, u"StringFileInfo", true, {}, 0, [&](Bytes& o2) {
      Node(o2, u"041104b0", true, {}, 0, [&](Bytes& o3) {
        for (const auto& [name, value] : spec.Strings)
          Node(o3, name, true, Text(value), static_cast<std::uint32_t>(value.size() + 1));
      });
    });
    Node(o, u"VarFileInfo", true, {}, 0, [&](Bytes& o2) {
      Bytes translation;
      Append16(translation, 0x0411);
      Append16(translation, 1200);
      Node(o2, u"Translation", false, translation, 4);
    });
  });
  return out;
}

}  // namespace kura::test
