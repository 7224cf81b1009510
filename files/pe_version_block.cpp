/*
 * Parses a version resource block into a tree of nodes, edits its strings and fixed version
 * numbers, and writes the tree back out. ParseNode walks the bytes recursively and checks that
 * each node's header, key, value and children fit inside the enclosing span. WriteNode emits the
 * same layout, padding before the value and before each child but never after the last one. Parse
 * also checks that the root holds fixed file information. The accessors change Root in place, so
 * new bytes exist only after Write is called.
 */
#include "files/pe_version_block.h"

#include "core/little_endian.h"

namespace {

// A node: its length, its value's length (bytes, or UTF-16 units for
// text), its type (0 binary, 1 text), then the key.
constexpr std::uint32_t NodeHeaderSize = 6;
constexpr std::uint32_t NodeLength = 0;
constexpr std::uint32_t NodeValueLength = 2;
constexpr std::uint32_t NodeType = 4;
constexpr std::uint16_t TextType = 1;
constexpr std::uint32_t NodeAlignment = 4;
constexpr std::uint32_t MaxNodeLength = 0xFFFF;
// Real blocks nest four deep (root, StringFileInfo, table, string).
constexpr int MaxDepth = 8;

constexpr char Damaged[] = "the version resource is damaged";
constexpr char NoFixedInfo[] = "the version resource has no VS_VERSION_INFO with fixed file information";
constexpr char TooLong[] = "a node of the version resource would exceed 64 KiB";

// Rounds up to the next multiple of 4: 10 becomes 12, and 12 stays 12.
std::uint64_t AlignUp(std::uint64_t offset) { return (offset + NodeAlignment - 1) / NodeAlignment * NodeAlignment; }

// Stores each unit little-endian and leaves a trailing zero unit, so u"ab" gives 6 bytes, the last
// two zero.
std::vector<std::uint8_t> TextValue(std::u16string_view text) {
  std::vector<std::uint8_t> value(2 * (text.size() + 1), 0);
  for (std::size_t i = 0; i < text.size(); ++i) le::Store16(&value[2 * i], text[i]);
  return value;
}

// Stops at the first zero unit; an odd trailing byte is ignored.
std::u16string TextOf(const std::vector<std::uint8_t>& value) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(le::Load16(&value[i]));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// The node at `offset` of `block`, which must end by `end`; its length in
// *length.
Expected<EPEVersionBlock::Node> ParseNode(std::span<const std::uint8_t> block, std::uint64_t offset, std::uint64_t end,
                                          int depth, std::uint32_t* length) {
  const Status damaged(StatusCode::Damaged, Damaged);
  // The depth check bounds the recursion. For a child, end is the parent's end, not the block's,
  // so the header must fit inside the parent.
  if (depth > MaxDepth || offset > end || end - offset < NodeHeaderSize) return damaged;
  const std::uint8_t* header = block.data() + offset;
  *length = le::Load16(header + NodeLength);
  const std::uint16_t valueLength = le::Load16(header + NodeValueLength);
  EPEVersionBlock::Node node;
  node.IsText = le::Load16(header + NodeType) == TextType;
  // The declared length must at least cover the header and must stay inside the enclosing span.
  if (*length < NodeHeaderSize || *length > end - offset) return damaged;
  const std::uint64_t nodeEnd = offset + *length;

  std::uint64_t at = offset + NodeHeaderSize;
  for (;; at += 2) {
    // Every key unit, including the terminator, must lie before the node's end.
    if (nodeEnd - at < 2) return damaged;
    const char16_t unit = static_cast<char16_t>(le::Load16(block.data() + at));
    if (unit == 0) break;
    node.Key += unit;
  }
  // Skips the terminator and then aligns, so the value starts on a 4-byte boundary.
  at = AlignUp(at + 2);
  // For text the stored count is in UTF-16 units: a value length of 5 means 10 bytes.
  const std::uint64_t valueSize = node.IsText ? 2 * std::uint64_t{valueLength} : valueLength;
  if (valueSize && (at > nodeEnd || valueSize > nodeEnd - at)) return damaged;
  if (valueSize) node.Value.assign(block.data() + at, block.data() + at + valueSize);

  // Children fill the rest of the node, each starting aligned. Any child failure is passed up
  // unchanged.
  for (at = AlignUp(at + valueSize); at < nodeEnd;) {
    std::uint32_t childLength = 0;
    Expected<EPEVersionBlock::Node> child = ParseNode(block, at, nodeEnd, depth + 1, &childLength);
    if (!child.IsOk()) return child.GetStatus();
    node.Children.push_back(child.Take());
    at = AlignUp(at + childLength);
  }
  return node;
}

void Pad(std::vector<std::uint8_t>& out) { out.resize(static_cast<std::size_t>(AlignUp(out.size())), 0); }

Status WriteNode(const EPEVersionBlock::Node& node, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  // The header is reserved as zeros and filled in at the end, once the node's total length is
  // known.
  out.resize(start + NodeHeaderSize, 0);
  for (char16_t unit : node.Key) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  Pad(out);
  out.insert(out.end(), node.Value.begin(), node.Value.end());
  for (const EPEVersionBlock::Node& child : node.Children) {
    // Padding comes before each child and never after the last one, so a node's length ends at its
    // last byte, as in the parsed layout.
    Pad(out);
    if (Status written = WriteNode(child, out); written.Failed()) return written;
  }
  const std::size_t length = out.size() - start;
  const std::size_t valueLength = node.IsText ? node.Value.size() / 2 : node.Value.size();
  // Both header fields are 16 bits wide. A child that fails this check stops the whole write
  // before its parent is finished.
  if (length > MaxNodeLength || valueLength > MaxNodeLength) return Status(StatusCode::LimitExceeded, TooLong);
  le::Store16(&out[start + NodeLength], static_cast<std::uint16_t>(length));
  le::Store16(&out[start + NodeValueLength], static_cast<std::uint16_t>(valueLength));
  le::Store16(&out[start + NodeType], node.IsText ? TextType : 0);
  return Status::Ok();
}

}  // namespace

Expected<EPEVersionBlock> EPEVersionBlock::Parse(std::span<const std::uint8_t> bytes) {
  std::uint32_t length = 0;
  // Bytes beyond the root's own length are never read.
  Expected<Node> root = ParseNode(bytes, 0, bytes.size(), 0, &length);
  if (!root.IsOk()) return root.GetStatus();
  if (root->Key != pe::VersionRootKey || root->Value.size() < pe::FixedFileInfoSize ||
      le::Load32(root->Value.data()) != pe::FixedFileInfoSignature)
    return Status(StatusCode::Damaged, NoFixedInfo);
  EPEVersionBlock block;
  block.Root = root.Take();
  return block;
}

Expected<std::vector<std::uint8_t>> EPEVersionBlock::Write() const {
  std::vector<std::uint8_t> out;
  if (Status written = WriteNode(Root, out); written.Failed()) return written;
  return out;
}

std::optional<std::u16string> EPEVersionBlock::GetString(std::u16string_view name) const {
  for (const Node& info : Root.Children) {
    if (info.Key != pe::StringFileInfoKey) continue;
    for (const Node& table : info.Children)
      for (const Node& string : table.Children)
        if (string.Key == name) return TextOf(string.Value);
  }
  return std::nullopt;
}

// If a table holds the name more than once, only the last match is overwritten. The chosen node
// becomes a text leaf with no children.
void EPEVersionBlock::SetString(std::u16string_view name, std::u16string_view value) {
  for (Node& info : Root.Children) {
    if (info.Key != pe::StringFileInfoKey) continue;
    for (Node& table : info.Children) {
      Node* found = nullptr;
      for (Node& string : table.Children)
        if (string.Key == name) found = &string;
      if (!found) {
        table.Children.emplace_back();
        found = &table.Children.back();
        found->Key.assign(name);
      }
      found->IsText = true;
      found->Value = TextValue(value);
      found->Children.clear();
    }
  }
}

EPEVersionBlock::Numbers EPEVersionBlock::GetNumbers(std::uint32_t highOffset, std::uint32_t lowOffset) const {
  // After Parse, Root.Value holds at least FixedFileInfoSize bytes, so these offsets read inside
  // it. A high word of 0x00010002 gives 1 and 2.
  const std::uint32_t high = le::Load32(Root.Value.data() + highOffset);
  const std::uint32_t low = le::Load32(Root.Value.data() + lowOffset);
  return {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
          static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

void EPEVersionBlock::SetNumbers(std::uint32_t highOffset, std::uint32_t lowOffset, const Numbers& version) {
  // The first number of each pair goes into the upper half: {1, 2, 3, 4} stores 0x00010002 and
  // 0x00030004.
  le::Store32(Root.Value.data() + highOffset, std::uint32_t{version[0]} << 16 | version[1]);
  le::Store32(Root.Value.data() + lowOffset, std::uint32_t{version[2]} << 16 | version[3]);
}

EPEVersionBlock::Numbers EPEVersionBlock::GetFileVersion() const {
  return GetNumbers(pe::FixedFileVersionHigh, pe::FixedFileVersionLow);
}

EPEVersionBlock::Numbers EPEVersionBlock::GetProductVersion() const {
  return GetNumbers(pe::FixedProductVersionHigh, pe::FixedProductVersionLow);
}

void EPEVersionBlock::SetFileVersion(const Numbers& version) {
  SetNumbers(pe::FixedFileVersionHigh, pe::FixedFileVersionLow, version);
}

void EPEVersionBlock::SetProductVersion(const Numbers& version) {
  SetNumbers(pe::FixedProductVersionHigh, pe::FixedProductVersionLow, version);
}
