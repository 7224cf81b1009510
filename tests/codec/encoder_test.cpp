// The bit writers of both generations and the encoders' own guarantees.
#include <gtest/gtest.h>

#include "codec/encode_bit_stream.h"
#include "codec/skl_decode_context.h"
#include "codec/skl_encode_context.h"
#include "codec/vuzer_encoder.h"
#include "support/codec_streams.h"

namespace {

TEST(BitWriter, PutBitsAppendsTopBitsAsBigEndianWords) {
  // The 3 bits 101 followed by 0x12345678 make the first word A2 46 8A CF. The last 3 bits, all
  // zero, are padded by FlushBits to a whole zero word.
  const Bytes expected = {0xA2, 0x46, 0x8A, 0xCF, 0x00, 0x00, 0x00, 0x00};
  MemoryEncodeContext older(4);
  ASSERT_TRUE(older.PutBits(0xA0000000u, 3));  // 101
  ASSERT_TRUE(older.PutBits(0x12345678u, 32));
  EXPECT_EQ(older.Output.Data.size(), 4u);  // the first full buffer went out at once
  ASSERT_TRUE(older.FlushBits());
  EXPECT_EQ(older.Output.Data, expected);

  MemoryOutputStream out;
  EKURA::SKLEncodeBitStream newer(&out, 4);
  ASSERT_TRUE(newer.PutBits(0xA0000000u, 3));
  ASSERT_TRUE(newer.PutBits(0x12345678u, 32));
  ASSERT_TRUE(newer.FlushBits());
  EXPECT_EQ(out.Data, expected);
}

TEST(BitWriter, ARefusedBufferFailsTheCall) {
  MemoryEncodeContext older(4, 2);
  // The older context is given 4 and 2, and the newer stream a 2. In both, the second call
  // completes the first 32-bit word, which must then be handed on. The destination refuses it, so
  // that call returns false.
  EXPECT_TRUE(older.PutBits(0, 16));
  EXPECT_FALSE(older.PutBits(0, 16));
  MemoryOutputStream out(2);
  EKURA::SKLEncodeBitStream newer(&out, 4);
  EXPECT_TRUE(newer.PutBits(0, 31));
  EXPECT_FALSE(newer.PutBits(0, 1));
}

// A destination that stops taking bytes (a full disk) must not make the
// buffer grow past its end: the encoder is still finished afterwards.
TEST(BitWriter, RefusedWriteKeepsTheBufferInBounds) {
  constexpr std::uint32_t WriteSize = 8;
  constexpr std::uint8_t Guard = 0xA5;
  struct Case {
    int Bits;        // bits per PutBits call
    int Accepted;    // writes the destination takes before refusing
  };
  // The first or second write is refused. Calls of 7 bits and 1 bit reach a word's end partway
  // through a call.
  const Case cases[] = {{32, 0}, {32, 1}, {7, 0}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Accepted << " writes taken");
    // The buffer takes the first WriteSize bytes of a larger block filled with Guard. Any changed
    // byte beyond WriteSize shows a write past the buffer.
    std::vector<std::uint8_t> memory(WriteSize + 64, Guard);
    EKURABitWriter writer;
    writer.WriteSize = WriteSize;
    writer.Buffer = memory.data();
    int writes = 0;
    // The writer must never hand on more than WriteSize bytes at once. The destination accepts
    // only its first Accepted writes.
    auto write = [&](const std::uint8_t*, std::uint32_t n) {
      EXPECT_LE(n, WriteSize);
      return writes++ < c.Accepted;
    };
    bool refused = false;
    // An encoder goes on after a refusal until it is finished.
    for (int i = 0; i < 64; ++i) refused |= !writer.PutBits(0xFFFFFFFFu, c.Bits, write);
    refused |= !writer.FlushBits(write);
    EXPECT_TRUE(refused);
    for (std::size_t i = WriteSize; i < memory.size(); ++i) ASSERT_EQ(memory[i], Guard) << "byte " << i;
  }
}

TEST(VUZEREncoder, EveryStreamStartsWith16ZeroBits) {
  // An empty input still produces at least four bytes of code, and its first two bytes are zero.
  for (const Bytes& plain : {Bytes{}, Bytes{0xFF}, RandomBytes(1000, 30), Bytes(500, 0xFF)}) {
    const Bytes code = EncodeVUZERNew(plain);
    ASSERT_GE(code.size(), 4u);
    EXPECT_EQ(code[0], 0);
    EXPECT_EQ(code[1], 0);
  }
}

TEST(VUZEREncoder, RingSearchAloneNeverWritesRepeatsOrShortMatches) {
  Bytes plain = EnglishText(20000, 31);
  plain.insert(plain.end(), 2000, 'z');
  for (std::uint32_t flags : {1u, 3u}) {
    const Bytes code = EncodeVUZERNew(plain, flags);
    MemoryInputStream in(code);
    EKURA::SKLDecodeBitStream bits(&in, 65536);
    SKLVUZERDecodeContext decoder(&bits);
    ASSERT_TRUE(decoder.InitVUZERDecoding());
    Bytes out(plain.size());
    ASSERT_EQ(decoder.Read(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    // The decoder's models show what the encoder coded. Match lengths 0 and 1 still hold their
    // reset count 1, so neither was ever coded. A match-length total above the reset 257 shows
    // that matches were coded. Rank 0 copies the last byte again, so with flags 1 neither it nor
    // the repeat-length model is ever used.
    const VUZERState& st = *decoder.VUZER;
    std::uint32_t cum;
    const int rank0 = st.MatchRankModel.FindSymbol(0, &cum);
    const int len0 = st.MatchLengthModel.FindSymbol(0, &cum);
    const int len1 = st.MatchLengthModel.FindSymbol(1, &cum);
    EXPECT_EQ(st.MatchLengthModel.Symbols[len0].Occurrence, 1);
    EXPECT_EQ(st.MatchLengthModel.Symbols[len1].Occurrence, 1);
    EXPECT_GT(st.MatchLengthModel.TotalCount, 257u);  // matches were used
    if (flags == 1) {
      EXPECT_EQ(st.MatchRankModel.Symbols[rank0].Occurrence, 1);
      EXPECT_EQ(st.RepeatLengthModel.TotalCount, 257u);
    } else {
      EXPECT_GT(st.MatchRankModel.Symbols[rank0].Occurrence, 1);  // the run of 'z' is a repeat
    }
  }
}

TEST(VUZEREncoder, ARefusingDestinationShowsAsAShortCountOrAFailedFinish) {
  const Bytes plain = RandomBytes(100000, 32);
  // A random input of 100000 bytes codes to far more than the stream takes, so Write reports fewer
  // bytes than it was given.
  MemoryOutputStream out(1000);
  EKURA::SKLEncodeBitStream bits(&out, 256);
  EKURA::SKLVUZEREncodeContext encoder(&bits);
  ASSERT_TRUE(encoder.InitVUZEREncoding(1));
  EXPECT_LT(encoder.Write(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());

  MemoryEncodeContext older(256, 4);
  ASSERT_TRUE(older.InitVUZEREncoding(1));
  const Bytes small = ToBytes("tiny");
  // Four input bytes fit in the older context's buffer, so EncodeVUZER reports all of them. The
  // refusal shows up only when FinishVUZER writes the buffer out.
  EXPECT_EQ(older.EncodeVUZER(small.data(), 4), 4u);
  EXPECT_FALSE(older.FinishVUZER());
}

TEST(VUZEREncoder, WithoutADestinationTheOlderContextWarns) {
  EKURAEncodeContext context(64);
  std::uint8_t byte = 1;
  // A context with no destination file or context accepts nothing and returns 0.
  EXPECT_EQ(context.WriteNextData(&byte, 1), 0u);
}

}  // namespace

namespace {

// Encodes with the full ring scan (no index) or through the sequence index,
// whose clock may start late to reach the point where its times are moved
// down.
Bytes EncodeWith(const Bytes& plain, bool indexed, std::size_t chunk, std::uint32_t startTime = 0) {
  std::unique_ptr<VUZERState, VUZERStateDeleter> st(vuzerCreateState());
  std::unique_ptr<VUZERSequenceIndex, VUZERSequenceIndexDeleter> index(vuzerCreateSequenceIndex());
  st->Reset();
  index->Reset();
  // Setting Written presets the index's clock before any input. Every piece is Reset before use.
  index->Written = startTime;
  std::unique_ptr<VUZERSymbolPositions, VUZERSymbolPositionsDeleter> positions(vuzerCreateSymbolPositions());
  positions->Reset(*st);
  std::unique_ptr<VUZERContextCache, VUZERContextCacheDeleter> contexts(vuzerCreateContextCache());
  contexts->Reset();
  EKURAArithmeticEncoder coder{};
  coder.Start();
  MemoryOutputStream out;
  EKURA::SKLEncodeBitStream bits(&out, 16384);
  for (std::size_t at = 0; at < plain.size(); at += chunk) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(chunk, plain.size() - at));
    // Passing a null index makes Encode scan the whole ring instead. Encoding in chunks checks
    // that all state carries over from one call to the next.
    EXPECT_EQ(vuzer::Encode(*st, indexed ? index.get() : nullptr, *positions, *contexts, coder, bits, 1, plain.data() + at, n), n);
  }
  // Finish writes the coder's remaining state through bits before the output is taken.
  EXPECT_TRUE(coder.Finish(bits));
  return out.Data;
}

TEST(VUZEREncoder, TheSequenceIndexChoosesWhatTheFullRingScanChooses) {
  Bytes zerosFirst(300, 0);  // the zero ring's initial positions in play
  const Bytes text = EnglishText(40000, 33);
  zerosFirst.insert(zerosFirst.end(), text.begin(), text.end());
  Bytes wrapping;
  for (int i = 0; i < 4; ++i) {
    const Bytes block = EnglishText(30000, 34 + i % 2);
    wrapping.insert(wrapping.end(), block.begin(), block.end());
  }
  // The four 30000-byte blocks use only two seeds, so later blocks repeat earlier ones from a long
  // way back. The inputs also include a binary file, Japanese text and random bytes.
  const Bytes inputs[] = {zerosFirst, wrapping, ReadFileBytes("/usr/lib/x86_64-linux-gnu/libc.so.6", 100000),
                          JapaneseText(30000, 36), RandomBytes(20000, 37)};
  for (const Bytes& plain : inputs) {
    // The index must give byte-identical code at both chunk sizes.
    EXPECT_EQ(EncodeWith(plain, true, 65536), EncodeWith(plain, false, 65536));
    EXPECT_EQ(EncodeWith(plain, true, 1000), EncodeWith(plain, false, 1000));
  }
}

TEST(VUZEREncoder, TheSequenceIndexKeepsChoosingWhenItsTimesAreMovedDown) {
  Bytes plain;
  for (int i = 0; i < 5; ++i) {
    const Bytes block = EnglishText(30000, 38 + i % 2);
    plain.insert(plain.end(), block.begin(), block.end());
  }
  // The clock starts a whole number of windows before the move, as a time's
  // window position is its value modulo the window size.
  const Bytes expected = EncodeWith(plain, false, 65536);
  for (std::uint32_t windowsBefore : {0u, 1u, 2u}) {
    SCOPED_TRACE(windowsBefore);
    // Each start lies a whole number of windows before RebaseAt. Every indexed run must match the
    // unindexed encoding made with the clock at 0.
    const std::uint32_t start = VUZERSequenceIndex::RebaseAt - windowsBefore * VUZERState::WindowSize;
    EXPECT_EQ(EncodeWith(plain, true, 65536, start), expected);
  }
}

}  // namespace

namespace {

// The encoder's shortcuts must describe the models exactly; a stale entry
// would code a wrong index.
TEST(VUZEREncoder, ItsShortcutsAgreeWithTheModels) {
  Bytes plain = EnglishText(60000, 40);
  // 120000 random bytes create new contexts until the pool is used up, which the PoolUsed check
  // below requires.
  const Bytes noise = RandomBytes(120000, 41);  // uses up the pool
  plain.insert(plain.end(), noise.begin(), noise.end());
  MemoryOutputStream out;
  EKURA::SKLEncodeBitStream bits(&out, 16384);
  EKURA::SKLVUZEREncodeContext encoder(&bits);
  ASSERT_TRUE(encoder.InitVUZEREncoding(1));
  ASSERT_EQ(encoder.Write(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());

  VUZERState& st = *encoder.VUZER;
  const VUZERSymbolPositions& positions = *encoder.SymbolPositions;
  auto expectPlaces = [&](std::uint32_t number, const EKURASymbolModel& m) {
    SCOPED_TRACE(number);
    std::uint32_t present = 0;
    // Entries are indexed by symbol plus one. The number of entries that are not Absent must equal
    // SymbolCount, and each present symbol must map to its index in the table.
    for (const std::uint16_t p : positions.Positions[number]) present += p != VUZERSymbolPositions::Absent;
    EXPECT_EQ(present, m.SymbolCount);
    for (std::uint32_t i = 0; i < m.SymbolCount; ++i)
      ASSERT_EQ(positions.Positions[number][m.Symbols[i].Symbol + 1], i);
  };
  ASSERT_EQ(st.Tree.PoolUsed, VUZERContextTree::PoolSize);
  expectPlaces(VUZERSymbolPositions::RootModel, st.Tree.Root);
  // Pool model i is checked under number 1 + i, because the root model has its own number.
  for (std::uint32_t i = 0; i < st.Tree.PoolUsed; ++i) expectPlaces(1 + i, st.Tree.Pool[i]);
  expectPlaces(VUZERSymbolPositions::MatchLengthModel, st.MatchLengthModel);
  expectPlaces(VUZERSymbolPositions::MatchRankModel, st.MatchRankModel);
  expectPlaces(VUZERSymbolPositions::RepeatLengthModel, st.RepeatLengthModel);

  // Every context of the input, asked twice (the second answer is the
  // remembered one).
  VUZERContextCache& contexts = *encoder.ContextCache;
  ASSERT_TRUE(contexts.Active);
  for (int pass = 0; pass < 2; ++pass) {
    std::uint32_t history = 0;
    for (const std::uint8_t b : plain) {
      // history holds the last four input bytes, newest in the low byte. The depth that
      // ChooseContext returns is not checked.
      history = (history << 8) | b;
      int depth;
      ASSERT_EQ(contexts.Choose(st, history), st.ChooseContext(history, &depth));
    }
  }
}

}  // namespace
