// VUZER-I decoding paths pinned exactly: tree growth, the escape-only
// model, every kind of match, the end marker and malformed streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/skl_decode_context.h"
#include "support/codec_streams.h"
#include "support/vuzer_stream_builder.h"

namespace {

// A newer-generation decoder over a code held in memory.
struct NewDecoder {
  explicit NewDecoder(const Bytes& code) : In(code), Bits(&In, 65536), Context(&Bits) {
    EXPECT_TRUE(Context.InitVUZERDecoding());
  }
  Bytes Read(std::size_t n) {
    Bytes out(n);
    out.resize(Context.Read(out.data(), static_cast<std::uint32_t>(n)));
    return out;
  }
  MemoryInputStream In;
  EKURA::SKLDecodeBitStream Bits;
  SKLVUZERDecodeContext Context;
};

struct OldDecoder {
  explicit OldDecoder(Bytes code) : Context([&] {
    code.insert(code.end(), 4, 0);
    return code;
  }()) {
    EXPECT_TRUE(Context.InitVUZERDecoding());
  }
  Bytes Read(std::size_t n) {
    Bytes out(n);
    out.resize(Context.DecodeVUZER(out.data(), static_cast<std::uint32_t>(n)));
    return out;
  }
  MemoryDecodeContext Context;
};

TEST(VUZERDecoder, FirstLiteralCreatesAModelHoldingOnlyTheEscape) {
  NewDecoder d(EncodeVUZERNew(Bytes{'A'}));
  ASSERT_EQ(d.Read(1), Bytes{'A'});
  const VUZERContextTree& tree = d.Context.VUZER->Tree;
  EXPECT_EQ(tree.PoolUsed, 1u);
  EXPECT_EQ(tree.Root.Links['A' >> 1].Child, 0);
  EXPECT_EQ(tree.Pool[0].SymbolCount, 1u);
  EXPECT_EQ(tree.Pool[0].TotalCount, 1u);
  EXPECT_EQ(tree.Pool[0].Symbols[0].Symbol, EKURASymbolModel::Escape);
  EXPECT_EQ(tree.Pool[0].Symbols[0].Occurrence, 1);
}

TEST(VUZERDecoder, AnEscapeOnlyModelTakesTheSymbolFromTheRootAndLearnsIt) {
  NewDecoder d(EncodeVUZERNew(ToBytes("AB")));
  ASSERT_EQ(d.Read(2), ToBytes("AB"));
  const EKURASymbolModel& m = d.Context.VUZER->Tree.Pool[0];
  ASSERT_EQ(m.SymbolCount, 2u);
  EXPECT_EQ(m.Symbols[0].Symbol, EKURASymbolModel::Escape);
  EXPECT_EQ(m.Symbols[0].Occurrence, 2);
  EXPECT_EQ(m.Symbols[1].Symbol, 'B');
  EXPECT_EQ(m.Symbols[1].Occurrence, 1);
  EXPECT_EQ(m.TotalCount, 3u);
}

TEST(VUZERDecoder, ADepthOneLinkGrowsAChildAtItsEighthLiteral) {
  // From the second 'A' on, every 'A' is coded in Pool[0] and counts its
  // link ('A' >> 3); the eighth count creates Pool[1] under it.
  for (int n : {8, 9}) {
    NewDecoder d(EncodeVUZERNew(Bytes(n, 'A'), 0));
    ASSERT_EQ(d.Read(n).size(), static_cast<std::size_t>(n));
    const VUZERContextTree& tree = d.Context.VUZER->Tree;
    EXPECT_EQ(tree.Pool[0].Links['A' >> 3].Count, n - 1);
    EXPECT_EQ(tree.PoolUsed, n == 9 ? 2u : 1u);
    EXPECT_EQ(tree.Pool[0].Links['A' >> 3].Child, n == 9 ? 1 : EKURASymbolModel::NoChild);
  }
}

TEST(VUZERDecoder, AFullPoolStopsGrowthButNotCounting) {
  std::unique_ptr<VUZERState, VUZERStateDeleter> st(vuzerCreateState());
  st->Reset();
  st->Tree.PoolUsed = VUZERContextTree::PoolSize;
  st->Emit('A');
  st->GrowTree(&st->Tree.Root, 0, 'A');
  EXPECT_EQ(st->Tree.PoolUsed, VUZERContextTree::PoolSize);
  EXPECT_EQ(st->Tree.Root.Links['A' >> 1].Child, EKURASymbolModel::NoChild);
}

TEST(VUZERDecoder, MatchesRepeatCopyAndEndTheStream) {
  VUZERStreamBuilder b;
  for (char c : std::string("xyzxyz")) b.Literal(static_cast<std::uint8_t>(c));
  b.Match(2, 4);  // after the previous 'z': "xyz" and then the fresh 'x'
  b.Match(0, 3);  // the last byte three more times
  b.Match(1, 0);  // length 0 outputs nothing
  b.Literal('!');
  b.End();
  b.Literal('?');  // after the end marker: never delivered
  const Bytes code = b.Finish();
  const Bytes expected = ToBytes("xyzxyzxyzxxxx!");

  for (std::size_t chunk : {std::size_t(100), std::size_t(1), std::size_t(3)}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(DecodeVUZERNew(code, 100, chunk), expected);
    Bytes padded = code;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(DecodeVUZEROld(padded, 100, chunk), expected);
  }
  NewDecoder d(code);
  EXPECT_EQ(d.Read(100), expected);
  EXPECT_TRUE(d.Context.VUZER->EndOfStream);
  EXPECT_EQ(d.Read(100).size(), 0u);
}

TEST(VUZERDecoder, ARankBeyondTheRecordedOccurrencesCopiesFromPositionOne) {
  VUZERStreamBuilder b;
  b.Literal('a');
  b.Literal('b');
  b.Match(5, 2);  // 'b' was recorded once: slot -5 still holds position 0
  const Bytes code = b.Finish();
  EXPECT_EQ(DecodeVUZERNew(code, 4), ToBytes("abbb"));
}

TEST(VUZERDecoder, RankOneCopiesWhatWasWrittenAWindowEarlier) {
  VUZERStreamBuilder b;
  for (int i = 0; i < 3; ++i) b.Literal(static_cast<std::uint8_t>('p' + i));  // "pqr" at 0..2
  b.Match(1, 2);  // after the last 'r' itself: positions 3, 4, never written
  const Bytes code = b.Finish();
  EXPECT_EQ(DecodeVUZERNew(code, 5), (Bytes{'p', 'q', 'r', 0, 0}));
}

TEST(VUZERDecoder, AStreamThatOverflowsAModelFailsInsteadOfWritingPastIt) {
  VUZERStreamBuilder b;
  int steps = 0;
  while (b.EscapedLiteral('a')) ++steps;  // each step appends 'a' again to the deepest model
  ASSERT_GT(steps, 250);
  const Bytes code = b.Finish();
  const Bytes expected = b.Plain;

  NewDecoder d(code);
  EXPECT_EQ(d.Read(expected.size() + 10), expected);
  EXPECT_EQ(d.Read(10).size(), 0u);
  OldDecoder o(code);
  EXPECT_EQ(o.Read(expected.size() + 10), expected);
  EXPECT_EQ(o.Read(10).size(), 0u);
}

TEST(VUZERDecoder, NoInputEndsWithinThePaddingAllowance) {
  EXPECT_TRUE(DecodeVUZEROld(Bytes{}, 1000).empty());
  // The newer generation reads zero bits past the end, at most 255 of them.
  const Bytes fromNothing = DecodeVUZERNew(Bytes{}, 1000);
  EXPECT_LT(fromNothing.size(), 255u);
  EXPECT_EQ(fromNothing, Bytes(fromNothing.size(), 0));
}

TEST(VUZERDecoder, OlderGenerationCannotFinishABareStreamThatEndsOnAWord) {
  // Kept as designed: the older decoder wants a non-empty register at every
  // decode. Some short bare streams therefore lose their last byte; with
  // four more bytes after the code every one decodes.
  int shortened = 0;
  // Runs of literals end on well-predicted symbols, which need no new bits.
  for (std::size_t n = 1; n <= 40; ++n) {
    const Bytes plain(n, 'a');
    const Bytes code = EncodeVUZEROld(plain, 0);
    const Bytes bare = DecodeVUZEROld(code, plain.size());
    if (bare != plain) {
      ++shortened;
      EXPECT_LT(bare.size(), plain.size());
      EXPECT_TRUE(std::equal(bare.begin(), bare.end(), plain.begin()));
    }
    Bytes padded = code;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(DecodeVUZEROld(padded, plain.size()), plain);
    EXPECT_EQ(DecodeVUZERNew(code, plain.size()), plain);
  }
  EXPECT_GT(shortened, 0);
}

}  // namespace
