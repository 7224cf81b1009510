// The decoding step of both generations on hand-set registers, and their
// different end-of-input rules.
#include <gtest/gtest.h>

#include "codec/skl_decode_context.h"
#include "support/codec_streams.h"

namespace {

// Two entries of count 1: every decode halves the range and so needs
// exactly one renormalisation bit.
EKURASymbolModel OneBitModel() {
  EKURASymbolModel m;
  m.Reset();
  m.SymbolCount = 2;
  m.TotalCount = 2;
  m.Symbols[0] = {1, 0};
  m.Symbols[1] = {1, 1};
  return m;
}

TEST(ArithmeticDecode, FreshModelSplitsTheRangeIn255WideSlots) {
  struct Case {
    std::uint32_t Value;
    int Index;
  };
  // 0xFFFF / 257 = 255 values per entry.
  const Case cases[] = {{0, 0}, {254, 0}, {255, 1}, {255 * 100 + 3, 100}, {255 * 256 + 10, 256}};
  for (const Case& c : cases) {
    EKURASymbolModel m;
    m.Reset();
    MemoryInputStream in(Bytes(64, 0));
    EKURA::SKLDecodeBitStream bits(&in, 64);
    SKLVUZERDecodeContext newer(&bits);
    newer.ValueRegister = c.Value;
    EXPECT_EQ(newer.DecodeIndex(m), c.Index) << c.Value;
    EXPECT_GE(newer.RangeRegister, 0x8000u);
    EXPECT_LE(newer.RangeRegister, 0xFFFFu);

    MemoryDecodeContext older(Bytes(64, 0));
    older.ValueRegister = c.Value;
    EXPECT_EQ(older.DecodeIndex(m), c.Index) << c.Value;
    EXPECT_EQ(older.RangeRegister, newer.RangeRegister);
    EXPECT_EQ(older.ValueRegister, newer.ValueRegister);
  }
}

TEST(ArithmeticDecode, NewerGenerationSupplies255PaddingBitsAndFailsAtThe256th) {
  EKURASymbolModel m = OneBitModel();
  MemoryInputStream in(Bytes{});
  EKURA::SKLDecodeBitStream bits(&in, 64);
  SKLVUZERDecodeContext decoder(&bits);
  decoder.InitArithmeticDecoder();
  EXPECT_EQ(decoder.ValueRegister, 0u);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(decoder.DecodeIndex(m), 0) << i;
  EXPECT_EQ(decoder.PaddingBits, 255u);
  EXPECT_EQ(decoder.DecodeIndex(m), -1);
}

TEST(ArithmeticDecode, PaddingCountsOverTheWholeStream) {
  EKURASymbolModel m = OneBitModel();
  MemoryInputStream in(Bytes(8, 0));  // 32 bits of value, 32 bits to renormalise with
  EKURA::SKLDecodeBitStream bits(&in, 64);
  SKLVUZERDecodeContext decoder(&bits);
  decoder.InitArithmeticDecoder();
  for (int i = 0; i < 32 + 255; ++i) ASSERT_EQ(decoder.DecodeIndex(m), 0) << i;
  EXPECT_EQ(decoder.DecodeIndex(m), -1);
}

// The newer generation renormalises with the bits that are there and zero
// bits for the rest, each of them counted and each asked of the source once
// more, exactly as if the stream went on in zero bytes.
TEST(ArithmeticDecode, NewerGenerationPadsARenormalisationCutByTheEnd) {
  struct Run {
    explicit Run(Bytes data) : In(std::move(data)), Bits(&In, 64), Decoder(&Bits) {
      std::uint32_t skipped;
      Bits.TakeBits(4, &skipped);  // so that the end falls inside an 8-bit renormalisation
      Decoder.ValueRegister = 0x1234;
    }
    MemoryInputStream In;
    EKURA::SKLDecodeBitStream Bits;
    SKLVUZERDecodeContext Decoder;
  };
  const Bytes data = {0x12, 0x34, 0x56, 0x78};
  Bytes padded = data;
  padded.resize(16, 0);
  Run cut(data), whole(padded);
  EKURASymbolModel m1, m2;  // a fresh model: 8 bits per decode
  m1.Reset();
  m2.Reset();
  int readsAtTheEnd = 0;
  const std::uint32_t expectedPadding[] = {0, 0, 0, 4, 12, 20};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) readsAtTheEnd = cut.In.Reads;
    ASSERT_EQ(cut.Decoder.DecodeIndex(m1), whole.Decoder.DecodeIndex(m2));
    EXPECT_EQ(cut.Decoder.ValueRegister, whole.Decoder.ValueRegister);
    EXPECT_EQ(cut.Decoder.RangeRegister, whole.Decoder.RangeRegister);
    EXPECT_EQ(cut.Decoder.PaddingBits, expectedPadding[i]);
    EXPECT_EQ(whole.Decoder.PaddingBits, 0u);
  }
  EXPECT_EQ(cut.In.Reads - readsAtTheEnd, 20);  // one read per padding bit
}

TEST(ArithmeticDecode, OlderGenerationFailsWhenTheRegisterIsEmptyAtTheEnd) {
  EKURASymbolModel m = OneBitModel();
  MemoryDecodeContext empty(Bytes{});
  EXPECT_EQ(empty.DecodeIndex(m), -1);

  MemoryDecodeContext word(Bytes(4, 0));  // 32 bits: one per decode
  for (int i = 0; i < 32; ++i) ASSERT_EQ(word.DecodeIndex(m), 0) << i;
  EXPECT_EQ(word.DecodeIndex(m), -1);
}

TEST(ArithmeticDecode, OlderGenerationFailsWhenRenormalisationRunsPastTheEnd) {
  // A fresh model's entries need 8 bits each (0xFFFF / 257 = 255).
  EKURASymbolModel m;
  m.Reset();
  MemoryDecodeContext context(Bytes(4, 0));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(context.DecodeIndex(m), 0) << i;  // 32 bits used
  const std::uint32_t range = context.RangeRegister;
  EXPECT_EQ(context.DecodeIndex(m), -1);
  EXPECT_EQ(context.RangeRegister, range);  // registers kept on failure
}

TEST(ArithmeticDecode, AnIndexBeyondTheTableFails) {
  EKURASymbolModel m = OneBitModel();
  MemoryInputStream in(Bytes(64, 0));
  EKURA::SKLDecodeBitStream bits(&in, 64);
  SKLVUZERDecodeContext newer(&bits);
  newer.ValueRegister = 0xFFFF;  // malformed: value not below range
  newer.RangeRegister = 0x8000;
  EXPECT_EQ(newer.DecodeIndex(m), -1);

  MemoryDecodeContext older(Bytes(64, 0));
  older.ValueRegister = 0xFFFF;
  older.RangeRegister = 0x8000;
  EXPECT_EQ(older.DecodeIndex(m), -1);
}

}  // namespace
