// The version resource read, changed and written back: unchanged blocks keep
// their bytes, changed ones read back as set, damaged ones are refused.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "files/pe_version_block.h"
#include "support/version_block_builder.h"

namespace {

using kura::test::BuildVersionBlock;
using kura::test::VersionBlockSpec;
using Bytes = std::vector<std::uint8_t>;

// On a parse failure the test is marked failed with the status description, but a default
// EPEVersionBlock is still returned so the rest of the test runs and reports its own mismatches.
EPEVersionBlock Parsed(const Bytes& bytes) {
  Expected<EPEVersionBlock> block = EPEVersionBlock::Parse(bytes);
  EXPECT_TRUE(block.IsOk()) << (block.IsOk() ? "" : block.GetStatus().Describe());
  return block.IsOk() ? block.Take() : EPEVersionBlock();
}

// A failed Write marks the test failed and yields an empty vector, which then differs from any
// expected bytes.
Bytes Written(const EPEVersionBlock& block) {
  Expected<Bytes> bytes = block.Write();
  EXPECT_TRUE(bytes.IsOk());
  return bytes.IsOk() ? bytes.Take() : Bytes();
}

TEST(PEVersionBlock, ReadAndWrittenUnchangedKeepsItsBytes) {
  VersionBlockSpec odd;  // values of every length modulo 4
  // The loop runs once with the builder's default strings and once with names and values whose
  // lengths cover each remainder modulo 4, including an empty value and a non-ASCII one.
  odd.Strings = {{u"A", u""}, {u"BB", u"x"}, {u"CCC", u"xy"}, {u"DDDD", u"xyz"}, {u"EEEEE", u"日本語テキスト"}};
  for (const VersionBlockSpec& spec : {VersionBlockSpec(), odd}) {
    const Bytes bytes = BuildVersionBlock(spec);
    const EPEVersionBlock block = Parsed(bytes);
    // A block that was only parsed must write back exactly the bytes the builder produced.
    EXPECT_EQ(Written(block), bytes);
    EXPECT_EQ(block.GetFileVersion(), spec.FileVersion);
    for (const auto& [name, value] : spec.Strings) EXPECT_EQ(block.GetString(name), value);
  }
}

TEST(PEVersionBlock, ChangedReadsBackAsSetAndAsTheCompilerWouldLayItOut) {
  EPEVersionBlock block = Parsed(BuildVersionBlock());
  block.SetString(u"FileDescription", u"Patch 1.2.3");
  block.SetString(u"ProductVersion", u"1.2.3");
  // CompanyName is not in the default block, so it is added after the existing strings, which is
  // why it comes last in the expected list.
  block.SetString(u"CompanyName", u"kura");  // new: appended
  block.SetFileVersion({1, 2, 0, 3});
  block.SetProductVersion({1, 2, 0, 3});
  const Bytes written = Written(block);

  VersionBlockSpec expected;
  expected.FileVersion = expected.ProductVersion = {1, 2, 0, 3};
  // Existing strings keep their order and are changed in place; FileVersion and InternalName keep
  // their default text.
  expected.Strings = {{u"FileDescription", u"Patch 1.2.3"},
                      {u"FileVersion", u"1, 0, 0, 1"},
                      {u"InternalName", u"Patch"},
                      {u"ProductVersion", u"1.2.3"},
                      {u"CompanyName", u"kura"}};
  // The written bytes must equal what the builder lays out for the changed spec, so lengths and
  // padding have to be recomputed after the edits.
  EXPECT_EQ(written, BuildVersionBlock(expected));
  EXPECT_EQ(Parsed(written).GetProductVersion(), (EPEVersionBlock::Numbers{1, 2, 0, 3}));
  EXPECT_EQ(Parsed(written).GetString(u"Missing"), std::nullopt);
}

TEST(PEVersionBlock, DamagedBlocksAreRefused) {
  const Bytes good = BuildVersionBlock();
  // Every truncation: the lengths no longer fit.
  for (std::size_t size = 0; size < good.size(); size += 2) {
    // Sizes step by 2 from 0, so every even-length prefix, the empty one included, must fail with
    // Damaged and not with any other code.
    SCOPED_TRACE(size);
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    const Expected<EPEVersionBlock> block = EPEVersionBlock::Parse(cut);
    ASSERT_FALSE(block.IsOk());
    EXPECT_EQ(block.GetStatus().GetCode(), StatusCode::Damaged);
  }
  struct Case {
    const char* label;
    std::size_t offset;
    std::uint8_t value;
  } cases[] = {
      {"root length too large", 1, 0xFF},
      {"root length below its header", 0, 2},
      {"not VS_VERSION_INFO", 6, 'X'},
      {"no fixed information signature", 40, 0},
      {"fixed value cut short", 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bad = good;
    bad[c.offset] = c.value;
    // For offset 0 the next byte is cleared too, so the two-byte root length becomes exactly 2
    // instead of keeping its old high byte.
    if (c.offset == 0) bad[1] = 0;
    EXPECT_FALSE(EPEVersionBlock::Parse(bad).IsOk());
  }
  // Every byte of a child's header set to 0xFF: refused or read, never past
  // the block.
  for (std::size_t at = 92; at < good.size(); ++at) {
    // From offset 92 to the end, one byte at a time is set to 0xFF; the result is ignored because
    // both outcomes are allowed, and the parse only has to return without reading outside the
    // buffer.
    Bytes bad = good;
    bad[at] = 0xFF;
    (void)EPEVersionBlock::Parse(bad);
  }
}

}  // namespace
