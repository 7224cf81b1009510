// The older context's bit input, source switching and cipher block mode,
// the newer bit stream, and the key preparation both modes share.
#include "codec/decode_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/cipher_key.h"
#include "codec/decode_bit_stream.h"
#include "codec/trace.h"
#include "files/memory_file.h"
#include "support/codec_streams.h"

namespace {

TEST(DecodeContext, BitsAreBigEndianWordsAndAPartialWordIsZeroPadded) {
  // Chunk limits how many bytes each underlying read delivers. With 3 or 1 the context must join
  // several short reads into one word before it decodes it.
  for (std::uint32_t chunk : {0xFFFFFFFFu, 3u, 1u}) {  // short reads are completed
    MemoryDecodeContext context(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}, 16);
    context.Input.Chunk = chunk;
    EXPECT_EQ(context.ReadBits(32), 0x12345678u);
    EXPECT_EQ(context.ReadBits(4), 0x9u);
    // The fifth byte forms the partial word 9A 00 00 00. Its top 4 bits give 0x9 and the remaining
    // 28 bits give 0xA000000.
    EXPECT_EQ(context.ReadBits(28), 0xA000000u);
    EXPECT_EQ(context.ReadBits(1), 0u);  // nothing more
    EXPECT_EQ(context.BitCount, 0);
  }
}

TEST(DecodeContext, ReadBitsSpansWords) {
  // Taking 31 bits from 0xFF000001 gives its value shifted right by one, 0x7F800000. That leaves
  // the word's lowest bit for the next read.
  MemoryDecodeContext context(Bytes{0xFF, 0x00, 0x00, 0x01, 0x80, 0, 0, 0});
  EXPECT_EQ(context.ReadBits(31), 0x7F800000u);
  EXPECT_EQ(context.ReadBits(2), 3u);  // last bit of word 1, first of word 2
}

TEST(DecodeContext, AFailedReadLeavesTheRegisterAsItWas) {
  // Only 24 bits are left after the first byte, so a 32-bit request fails and returns 0. The 24
  // bits stay in the register, and the next 24-bit read still gets 0xCDEF01.
  MemoryDecodeContext context(Bytes{0xAB, 0xCD, 0xEF, 0x01});
  EXPECT_EQ(context.ReadBits(8), 0xABu);
  EXPECT_EQ(context.ReadBits(32), 0u);
  EXPECT_EQ(context.BitCount, 24);
  EXPECT_EQ(context.ReadBits(24), 0xCDEF01u);
}

TEST(DecodeBitStream, FillsWordsFromShortReads) {
  for (std::uint32_t chunk : {0xFFFFFFFFu, 3u}) {
    MemoryInputStream in(Bytes{1, 2, 3, 4, 5}, chunk);
    EKURA::SKLDecodeBitStream bits(&in, 64);
    // FillBitRegister loads a word only when BitCount is 0. The test clears BitCount by hand to
    // force each refill. The fifth byte alone becomes 0x05000000. The third fill finds no input,
    // returns false and leaves the register unchanged.
    ASSERT_TRUE(bits.FillBitRegister());
    EXPECT_EQ(bits.BitRegister, 0x01020304u);
    EXPECT_TRUE(bits.FillBitRegister());  // register still full: nothing happens
    EXPECT_EQ(bits.BitRegister, 0x01020304u);
    bits.BitCount = 0;
    ASSERT_TRUE(bits.FillBitRegister());
    EXPECT_EQ(bits.BitRegister, 0x05000000u);
    bits.BitCount = 0;
    EXPECT_FALSE(bits.FillBitRegister());
    EXPECT_EQ(bits.BitRegister, 0x05000000u);
  }
}

struct TraceLog {
  std::vector<std::string> Texts;
  // The hook gets back the cookie that was passed to ekuraSetTraceHook and casts it to the log
  // that collects the texts.
  static void Hook(const char* text, void* self) { static_cast<TraceLog*>(self)->Texts.push_back(text); }
};

TEST(DecodeContext, WithoutASourceReadNextDataWarnsAndDeliversNothing) {
  TraceLog log;
  // With no source file and no source context, each ReadNextData call warns once, so two calls
  // leave two texts. The hook is removed before the checks so that later tests run without it.
  ekuraSetTraceHook(&TraceLog::Hook, &log);
  EKURADecodeContext context(64);
  std::uint8_t buffer[8];
  EXPECT_EQ(context.ReadNextData(buffer, 8), 0u);
  EXPECT_EQ(context.ReadNextData(buffer, 8), 0u);
  ekuraSetTraceHook(nullptr, nullptr);
  ASSERT_EQ(log.Texts.size(), 2u);
  EXPECT_EQ(log.Texts[0], "警告：ReadNextData 関数がオーバーライドされていません。\n");
}

TEST(DecodeContext, ASourceContextWithoutAModeDeliversNothing) {
  // The lower context has no decoding mode set up, so it has nothing to pass up, and the upper
  // read returns 0.
  EKURADecodeContext lower(64);
  EKURADecodeContext upper(64);
  upper.SetSourceContext(&lower);
  std::uint8_t buffer[8];
  EXPECT_EQ(upper.ReadNextData(buffer, 8), 0u);
}

std::string Prepared(const char* passPhrase) {
  EString key;
  EXPECT_TRUE(ekuraPrepareCipherKey(key, passPhrase));
  // The key is copied by its length, not up to a terminator, because prepared key bytes can be any
  // value.
  return std::string(key.GetText(), key.GetLength());
}

TEST(CipherKey, ShortPassPhrasesAreExtendedTo32Bytes) {
  const std::string p31(31, 'x');
  // A 31-byte phrase gets one filler byte to reach 32. A 40-byte phrase is kept whole, not cut to
  // 32.
  EXPECT_EQ(Prepared(p31.c_str()), p31 + static_cast<char>(CipherKeyFiller));
  const std::string p40(40, 'y');
  EXPECT_EQ(Prepared(p40.c_str()), p40);

  const std::string one = Prepared("A");
  ASSERT_EQ(one.size(), 32u);
  EXPECT_EQ(static_cast<std::uint8_t>(one[1]), CipherKeyFiller);
  // The byte sums wrap at 8 bits. For example key[2] = key[1] + key[0] and key[3] = key[2] +
  // key[1].
  for (int i = 2; i < 32; ++i)  // L = 2: key[i] = key[i - 1] + key[i mod 2]
    EXPECT_EQ(static_cast<std::uint8_t>(one[i]), static_cast<std::uint8_t>(one[i - 1] + one[i % 2])) << i;
}

TEST(CipherKey, NoPassPhraseMeansTheDefaultSetting) {
  // A null or empty phrase means the default passphrase. The default is global state, so setting
  // it to null at the end restores "K" for the tests that follow.
  EXPECT_STREQ(ekuraGetDefaultPassPhrase(), "K");
  EXPECT_EQ(Prepared(nullptr), Prepared("K"));
  EXPECT_EQ(Prepared(""), Prepared("K"));
  ekuraSetDefaultPassPhrase("other");
  EXPECT_EQ(Prepared(nullptr), Prepared("other"));
  ekuraSetDefaultPassPhrase(nullptr);
  EXPECT_STREQ(ekuraGetDefaultPassPhrase(), "K");
}

Bytes CipherEncode(const Bytes& plain, const char* passPhrase) {
  MemoryEncodeContext encoder(64);
  EXPECT_TRUE(encoder.InitCipherEncoding(passPhrase));
  // Every plain byte must be accepted, and FinishCipherBlocks must succeed in writing out the
  // last, padded block.
  EXPECT_EQ(encoder.EncodeCipherBlocks(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());
  EXPECT_TRUE(encoder.FinishCipherBlocks());
  return encoder.Output.Data;
}

Bytes CipherDecode(const Bytes& code, const char* passPhrase, std::size_t n) {
  MemoryDecodeContext decoder(code, 64);
  EXPECT_TRUE(decoder.InitCipherDecoding(passPhrase));
  Bytes out(n);
  // The output is cut to the count actually delivered, which can be smaller than n.
  out.resize(decoder.DecodeCipherBlocks(out.data(), static_cast<std::uint32_t>(n)));
  return out;
}

TEST(CipherBlockMode, RoundTripsWithTheRightPassPhraseOnly) {
  for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 1000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = RandomBytes(n, static_cast<std::uint32_t>(n));
    const Bytes code = CipherEncode(plain, "secret phrase");
    // The code length is rounded up to whole 32-byte blocks: 1 byte gives 32, 33 bytes give 64,
    // and 0 gives 0.
    EXPECT_EQ(code.size(), (n + 31) / 32 * 32);
    EXPECT_EQ(CipherDecode(code, "secret phrase", n), plain);
    if (n >= 8) {
      // A phrase that differs only in its last character must not restore any input of eight or
      // more bytes.
      EXPECT_NE(CipherDecode(code, "secret phrasf", n), plain);
    }
  }
}

TEST(CipherBlockMode, TheZeroFillIsDeliveredAndTheReaderStopsAtTheEnd) {
  const Bytes code = CipherEncode(ToBytes("hello"), nullptr);
  // A null phrase when encoding and an empty one when decoding both mean the default, so they
  // match. The 27 zero bytes that fill the block are delivered as data, and reading stops at the
  // code's end even though 100 bytes were asked for.
  const Bytes out = CipherDecode(code, "", 100);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), ToBytes("hello"));
  EXPECT_EQ(Bytes(out.begin() + 5, out.end()), Bytes(27, 0));
}

TEST(CipherBlockMode, AnUnfinishedBlockIsDropped) {
  Bytes code = CipherEncode(RandomBytes(64, 20), "k");
  // 50 bytes are one whole block plus 18 bytes. Only the whole block is deciphered and delivered.
  code.resize(50);
  EXPECT_EQ(CipherDecode(code, "k", 64).size(), 32u);
}

TEST(ChainedContexts, ExpandingOverDecipheringEqualsDecipheringThenExpanding) {
  const Bytes plain = EnglishText(30000, 21);
  // Writer: VUZER-I into the cipher.
  MemoryEncodeContext cipher(256);
  ASSERT_TRUE(cipher.InitCipherEncoding("pw"));
  EKURAEncodeContext vuzer(256);
  vuzer.SetDestinationContext(&cipher);
  ASSERT_TRUE(vuzer.InitVUZEREncoding(1));
  ASSERT_EQ(vuzer.EncodeVUZER(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());
  // FinishVUZER must run before FinishCipherBlocks. That way the compressor's last bits reach the
  // cipher before it pads and writes its final block.
  ASSERT_TRUE(vuzer.FinishVUZER());
  ASSERT_TRUE(cipher.FinishCipherBlocks());
  Bytes stored = cipher.Output.Data;
  stored.insert(stored.end(), 32, 0);  // what follows the code in an archive

  // Reader: a VUZER-I context over a cipher context.
  MemoryDecodeContext lower(stored);
  ASSERT_TRUE(lower.InitCipherDecoding("pw"));
  EKURADecodeContext upper(65536);
  upper.SetSourceContext(&lower);
  ASSERT_TRUE(upper.InitVUZERDecoding());
  Bytes chained(plain.size());
  ASSERT_EQ(upper.DecodeVUZER(chained.data(), static_cast<std::uint32_t>(chained.size())), plain.size());
  EXPECT_EQ(chained, plain);

  // The same by hand: decipher everything, then expand.
  const Bytes deciphered = CipherDecode(stored, "pw", stored.size());
  EXPECT_EQ(DecodeVUZEROld(deciphered, plain.size()), plain);
  // With the wrong passphrase, the deciphered bytes must not expand to the plain text.
  EXPECT_NE(DecodeVUZERNew(CipherDecode(stored, "wrong", stored.size()), plain.size()), plain);
}

}  // namespace

namespace {

TEST(FileContexts, VUZERAndCipherThroughFileObjects) {
  const Bytes plain = JapaneseText(20000, 22);
  struct Mode {
    bool Cipher;
  };
  for (const Mode mode : {Mode{false}, Mode{true}}) {
    SCOPED_TRACE(mode.Cipher);
    EMemoryFile file;
    // Create returns 0 on success, and a file created with 1024 must still take the much longer
    // code.
    ASSERT_EQ(file.Create(1024), 0);
    EKURAEncodeContext encoder(16384);
    encoder.SetDestinationFile(&file);
    if (mode.Cipher) {
      ASSERT_TRUE(encoder.InitCipherEncoding("file"));
      ASSERT_EQ(encoder.EncodeCipherBlocks(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());
      ASSERT_TRUE(encoder.FinishCipherBlocks());
    } else {
      ASSERT_TRUE(encoder.InitVUZEREncoding(1));
      ASSERT_EQ(encoder.EncodeVUZER(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());
      ASSERT_TRUE(encoder.FinishVUZER());
    }
    const std::uint32_t zero = 0;
    ASSERT_EQ(file.Write(&zero, 4), 4u);  // an archive's check follows the code
    // The file is rewound to offset 0 so that the decoder reads from the first byte of the code.
    file.Seek(0, 0);

    EKURADecodeContext decoder(65536);
    decoder.SetSourceFile(&file);
    Bytes out(plain.size());
    if (mode.Cipher) {
      ASSERT_TRUE(decoder.InitCipherDecoding("file"));
      EXPECT_EQ(decoder.DecodeCipherBlocks(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    } else {
      ASSERT_TRUE(decoder.InitVUZERDecoding());
      EXPECT_EQ(decoder.DecodeVUZER(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    }
    EXPECT_EQ(out, plain);
  }
}

}  // namespace
