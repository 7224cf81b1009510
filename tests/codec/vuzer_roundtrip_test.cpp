// Every encoder generation's output decodes to the input with both decoder
// generations, whatever the input and however it is split into calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/skl_decode_context.h"
#include "support/codec_streams.h"

namespace {

// Concatenates `times` copies of the block; zero copies gives an empty result.
Bytes Repeated(const Bytes& block, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

struct Input {
  const char* Name;
  std::function<Bytes()> Make;
};

// Each input is built by Make only when the test runs, so the large ones (including the file read)
// cost nothing until then.
const Input Inputs[] = {
    {"empty", [] { return Bytes(); }},
    {"one byte", [] { return Bytes{0x41}; }},
    {"one zero byte", [] { return Bytes{0}; }},
    {"long run", [] { return Bytes(70000, 'a'); }},
    {"runs of varying length",
     [] {
       Bytes b;
       // Alternating 0x00 and 0xFF runs of length 1 + (i*7 % 300): i = 0 gives 1, i = 1 gives 8, i
       // = 43 gives 1 + 301 % 300 = 2.
       for (int i = 0; i < 200; ++i) b.insert(b.end(), 1 + i * 7 % 300, static_cast<std::uint8_t>(i & 1 ? 0xFF : 0));
       return b;
     }},
    {"random", [] { return RandomBytes(50000, 1); }},
    {"english", [] { return EnglishText(60000, 2); }},
    {"japanese", [] { return JapaneseText(60000, 3); }},
    {"binary from /usr/lib", [] { return ReadFileBytes("/usr/lib/x86_64-linux-gnu/libc.so.6", 120000); }},
    {"wraps the window", [] { return Repeated(EnglishText(30000, 4), 5); }},
};

TEST(VUZERRoundTrip, BothEncodersDecodeWithBothDecoders) {
  for (const Input& input : Inputs) {
    const Bytes plain = input.Make();
    SCOPED_TRACE(input.Name);
    const Bytes codeOld = EncodeVUZEROld(plain);
    const Bytes codeNew = EncodeVUZERNew(plain);
    // Even the empty input must produce some code.
    ASSERT_FALSE(codeOld.empty());
    // The two generations write the same code for the same writes.
    EXPECT_EQ(codeOld, codeNew);
    // Every stream's length is a whole number of 4-byte units.
    EXPECT_EQ(codeNew.size() % 4, 0u);
    // The older decoder needs bytes after a bare stream (an archive always
    // has the check there).
    Bytes padded = codeOld;
    // Four zero bytes stand in for the check the older decoder reads past the stream.
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(DecodeVUZEROld(padded, plain.size()), plain);
    EXPECT_EQ(DecodeVUZERNew(codeNew, plain.size()), plain);
  }
}

TEST(VUZERRoundTrip, SearchFlagsAndCallSplitsDoNotChangeTheContent) {
  // 46000 bytes: English text, 3000 spaces, 3000 random bytes, then the same English text again,
  // so the last part repeats something far back.
  const Bytes plain = [] {
    Bytes b = EnglishText(20000, 5);
    b.insert(b.end(), 3000, ' ');
    Bytes r = RandomBytes(3000, 6);
    b.insert(b.end(), r.begin(), r.end());
    Bytes again = EnglishText(20000, 5);
    b.insert(b.end(), again.begin(), again.end());
    return b;
  }();
  struct Case {
    std::uint32_t Flags;
    std::size_t WriteChunk;
    std::size_t ReadChunk;
  };
  // Flags 0 to 3 against write and read chunk sizes; SIZE_MAX means the whole buffer in one call,
  // 1 means a call per byte.
  const Case cases[] = {{0, SIZE_MAX, SIZE_MAX}, {1, SIZE_MAX, 1}, {2, 1, SIZE_MAX}, {3, 7, 13},
                        {3, 4096, 65536},        {1, 255, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.Flags << " write " << c.WriteChunk << " read " << c.ReadChunk);
    const Bytes codeOld = EncodeVUZEROld(plain, c.Flags, c.WriteChunk);
    const Bytes codeNew = EncodeVUZERNew(plain, c.Flags, c.WriteChunk);
    Bytes padded = codeOld;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(DecodeVUZEROld(padded, plain.size(), c.ReadChunk), plain);
    // The older encoder's code also decodes with the newer decoder, which needs no padding.
    EXPECT_EQ(DecodeVUZERNew(codeOld, plain.size(), c.ReadChunk), plain);
    EXPECT_EQ(DecodeVUZERNew(codeNew, plain.size(), c.ReadChunk), plain);
  }
}

// Random input is decoded by hand with the decode context so that its model pool can be inspected
// afterwards.
TEST(VUZERRoundTrip, InputThatFillsTheModelPool) {
  const Bytes plain = RandomBytes(120000, 7);
  const Bytes code = EncodeVUZERNew(plain);
  MemoryInputStream in(code);
  EKURA::SKLDecodeBitStream bits(&in, 65536);
  SKLVUZERDecodeContext decoder(&bits);
  // The decoder must be initialised before Read; a failed start ends the test.
  ASSERT_TRUE(decoder.InitVUZERDecoding());
  Bytes out(plain.size());
  ASSERT_EQ(decoder.Read(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
  EXPECT_EQ(out, plain);
  // Random input leaves every pool entry used, and the older decoder must still decode the same
  // stream.
  EXPECT_EQ(decoder.VUZER->Tree.PoolUsed, VUZERContextTree::PoolSize);
  Bytes padded = code;
  padded.insert(padded.end(), 4, 0);
  EXPECT_EQ(DecodeVUZEROld(padded, plain.size()), plain);
}

}  // namespace
