// Regression pins for the VUZER-I encoder's exact output. Which steps the
// encoder takes (literal, ring match or repeat, and which rank and length)
// is part of the bytes it writes, so a faster search or model update must
// not change a single bit. The inputs are generated here so that they are
// the same on every machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/crc32.h"
#include "support/codec_streams.h"

namespace {

// A fixed generator, so that the inputs do not depend on the standard
// library's distributions.
class Generator {
public:
  explicit Generator(std::uint32_t seed) : State(seed) {}
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
  // Small values more often than large ones, as word and symbol
  // frequencies are.
  std::uint32_t Skewed(std::uint32_t n) { return Next() % n * (Next() % n) / n; }

private:
  std::uint32_t State;
};

Bytes Words(const std::vector<std::string>& words, const char* separator, std::size_t n, std::uint32_t seed) {
  Generator g(seed);
  std::string s;
  while (s.size() < n) {
    s += words[g.Skewed(static_cast<std::uint32_t>(words.size()))];
    s += separator;
    if (g.Next() % 13 == 0) s += ".\n";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes English(std::size_t n, std::uint32_t seed) {
  static const std::vector<std::string> words = {
      "the",  "of",     "and",     "to",      "a",     "in",      "file",    "is",     "option", "for",
      "with", "output", "command", "default", "when",  "be",      "this",    "if",     "not",    "from",
      "will", "are",    "directory", "can",   "used",  "value",   "specified", "by",   "which",  "name",
      "on",   "-f",     "--verbose", "\\fB",  "\\fR",  ".TP",     ".SH",     "DESCRIPTION", "or", "print"};
  return Words(words, " ", n, seed);
}

Bytes Japanese(std::size_t n, std::uint32_t seed) {
  static const std::vector<std::string> words = {
      "の",     "を",     "に",       "は",     "、",     "。",     "ファイル", "する",   "オプション", "が",
      "指定",   "され",   "ディレクトリ", "出力", "場合",   "です",   "ます",     "コマンド", "表示",   "名前",
      "\\fB",   "\\fR",   ".SH",      "説明",   "使用",   "可能",   "標準",     "入力",   "エラー", "値"};
  return Words(words, "", n, seed);
}

// Something like a shared library: tables of little-endian words that
// grow by small steps, short code-like byte patterns, zero padding and
// names.
Bytes BinaryLike(std::size_t n, std::uint32_t seed) {
  Generator g(seed);
  static const char* const names[] = {"malloc", "free", "memcpy", "__libc_start_main", "strlen", "GLIBC_2.2.5"};
  Bytes b;
  std::uint32_t address = 0x401000;
  while (b.size() < n) {
    switch (g.Next() % 4) {
      case 0:
        for (std::uint32_t i = 0, k = 4 + g.Next() % 40; i < k; ++i) {
          address += 8 + 8 * g.Skewed(8);
          for (int j = 0; j < 8; ++j) b.push_back(j < 4 ? static_cast<std::uint8_t>(address >> (8 * j)) : 0);
        }
        break;
      case 1: {
        static const std::uint8_t code[][4] = {{0x48, 0x89, 0xE5, 0x90}, {0x48, 0x83, 0xEC, 0x08}, {0xE8, 0, 0, 0},
                                               {0x0F, 0x1F, 0x44, 0}, {0xC3, 0x90, 0x90, 0x90}, {0x55, 0x53, 0x41, 0x54}};
        for (std::uint32_t i = 0, k = 8 + g.Next() % 64; i < k; ++i) {
          const std::uint8_t* c = code[g.Skewed(6)];
          b.insert(b.end(), c, c + 4);
          b.push_back(static_cast<std::uint8_t>(g.Next()));
        }
        break;
      }
      case 2:
        b.insert(b.end(), g.Skewed(200), 0);
        break;
      default: {
        const std::string name = names[g.Skewed(6)];
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
      }
    }
  }
  b.resize(n);
  return b;
}

Bytes Noise(std::size_t n, std::uint32_t seed) {
  Generator g(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(g.Next());
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes Runs() {
  Bytes b;
  for (int i = 0; i < 300; ++i) b.insert(b.end(), 1 + i * 7 % 300, static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 'a' + i % 5));
  return b;
}

enum class Generation { Older, Newer };

struct Pin {
  const char* Name;
  std::function<Bytes()> Make;
  Generation Encoder;
  std::uint32_t SearchFlags;
  std::size_t WriteChunk;
  std::size_t CodeSize;
  std::uint32_t CodeCRC;
};

// Produced by the encoder as of the commit that added this test (before
// its search and model updates were sped up), as regression pins.
const Pin Pins[] = {
    {"empty", [] { return Bytes(); }, Generation::Newer, 1, SIZE_MAX, 4, 0x2144DF1C},
    {"one byte", [] { return Bytes{'x'}; }, Generation::Newer, 1, SIZE_MAX, 8, 0xF2931943},
    {"long run", [] { return Bytes(70000, 'a'); }, Generation::Newer, 1, SIZE_MAX, 220, 0x49E9C44B},
    {"long run, repeats", [] { return Bytes(70000, 'a'); }, Generation::Newer, 3, SIZE_MAX, 204, 0x3174EF0D},
    {"runs, repeats only", Runs, Generation::Newer, 2, SIZE_MAX, 640, 0x473B4A11},
    {"runs, no search", Runs, Generation::Older, 0, SIZE_MAX, 3404, 0x9785020F},
    {"english", [] { return English(150000, 1); }, Generation::Newer, 1, SIZE_MAX, 34008, 0xF1259B77},
    {"english, small writes, both searches", [] { return English(50000, 2); }, Generation::Newer, 3, 7, 11952, 0xBC9BA8A1},
    {"english, older encoder, 1000-byte writes", [] { return English(50000, 3); }, Generation::Older, 1, 1000, 11748, 0x9ED3353F},
    {"japanese", [] { return Japanese(120000, 4); }, Generation::Newer, 1, SIZE_MAX, 22308, 0x12544F0F},
    {"binary-like", [] { return BinaryLike(150000, 5); }, Generation::Newer, 1, SIZE_MAX, 43792, 0x8D2D33E3},
    {"binary-like, both searches", [] { return BinaryLike(60000, 6); }, Generation::Older, 3, 4096, 17952, 0x84644E9F},
    {"noise, fills the model pool", [] { return Noise(100000, 7); }, Generation::Newer, 1, SIZE_MAX, 107188, 0x11E71772},
    {"zeros first: the zero ring's initial positions",
     [] { return Concat({Bytes(300, 0), English(20000, 8), Bytes(40, 0), BinaryLike(20000, 9)}); }, Generation::Newer,
     1, SIZE_MAX, 12540, 0xF575DDC1},
    {"a block repeated across the window's wrap",
     [] {
       const Bytes block = English(30000, 10);
       return Concat({block, Noise(40000, 11), block, block});
     },
     Generation::Newer, 1, 65536, 63884, 0x3A74CBD3},
};

TEST(VUZEREncoderPins, OutputIsUnchanged) {
  for (const Pin& pin : Pins) {
    SCOPED_TRACE(pin.Name);
    const Bytes plain = pin.Make();
    const Bytes code = pin.Encoder == Generation::Older ? EncodeVUZEROld(plain, pin.SearchFlags, pin.WriteChunk)
                                                        : EncodeVUZERNew(plain, pin.SearchFlags, pin.WriteChunk);
    EXPECT_EQ(code.size(), pin.CodeSize);
    EXPECT_EQ(ZededuZU::crc32Compute(code.data(), static_cast<std::uint32_t>(code.size())), pin.CodeCRC)
        << std::hex << "0x" << ZededuZU::crc32Compute(code.data(), static_cast<std::uint32_t>(code.size()));
    // A pin of a stream that does not decode would pin a fault.
    EXPECT_EQ(DecodeVUZERNew(code, plain.size()), plain);
  }
}

}  // namespace
