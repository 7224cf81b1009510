/*
 * Runs the VUZER-I codec of both generations over memory: the older contexts through the hooks of
 * MemoryEncodeContext and MemoryDecodeContext, the newer ones through bit streams over memory
 * streams. InPieces hands data over in chunks and stops at the first short step, so tests can
 * compare generations and chunk sizes. The rest makes deterministic inputs: random bytes, file
 * contents and word-salad text.
 */
#include "support/codec_streams.h"

#include <cstdio>
#include <memory>
#include <random>

#include "codec/decode_bit_stream.h"
#include "codec/encode_bit_stream.h"
#include "codec/skl_decode_context.h"
#include "codec/skl_encode_context.h"

namespace {

template <class Step>
void InPieces(std::size_t total, std::size_t chunk, Step step) {
  // A total of 10 in chunks of 4 gives steps (0, 4), (4, 4), (8, 2); a total of 0 never calls
  // step.
  for (std::size_t at = 0; at < total;) {
    const std::size_t n = std::min(chunk, total - at);
    if (!step(at, n)) return;
    at += n;
  }
}

}  // namespace

Bytes EncodeVUZEROld(const Bytes& plain, std::uint32_t searchFlags, std::size_t chunk) {
  auto context = std::make_unique<MemoryEncodeContext>();
  // A failed init gives an empty result.
  if (!context->InitVUZEREncoding(searchFlags)) return {};
  InPieces(plain.size(), chunk, [&](std::size_t at, std::size_t n) {
    return context->EncodeVUZER(plain.data() + at, static_cast<std::uint32_t>(n)) == n;
  });
  // Finished even when a write came up short.
  context->FinishVUZER();
  return context->Output.Data;
}

Bytes EncodeVUZERNew(const Bytes& plain, std::uint32_t searchFlags, std::size_t chunk) {
  MemoryOutputStream out;
  EKURA::SKLEncodeBitStream bits(&out, 16384);
  EKURA::SKLVUZEREncodeContext context(&bits);
  if (!context.InitVUZEREncoding(searchFlags)) return {};
  InPieces(plain.size(), chunk, [&](std::size_t at, std::size_t n) {
    return context.Write(plain.data() + at, static_cast<std::uint32_t>(n)) == n;
  });
  context.FinishVUZER();
  return out.Data;
}

Bytes DecodeVUZEROld(const Bytes& code, std::size_t expected, std::size_t chunk) {
  MemoryDecodeContext context(code);
  if (!context.InitVUZERDecoding()) return {};
  Bytes out(expected);
  std::size_t got = 0;
  InPieces(expected, chunk, [&](std::size_t at, std::size_t n) {
    // got counts what actually came out, and the resize below trims out to it, so a decoder
    // stopping early gives a shorter result.
    const std::uint32_t m = context.DecodeVUZER(out.data() + at, static_cast<std::uint32_t>(n));
    got += m;
    return m == n;
  });
  out.resize(got);
  return out;
}

Bytes DecodeVUZERNew(const Bytes& code, std::size_t expected, std::size_t chunk) {
  MemoryInputStream in(code);
  EKURA::SKLDecodeBitStream bits(&in, 65536);
  SKLVUZERDecodeContext context(&bits);
  if (!context.InitVUZERDecoding()) return {};
  Bytes out(expected);
  std::size_t got = 0;
  InPieces(expected, chunk, [&](std::size_t at, std::size_t n) {
    const std::uint32_t m = context.Read(out.data() + at, static_cast<std::uint32_t>(n));
    got += m;
    return m == n;
  });
  out.resize(got);
  return out;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // The low 8 bits of each draw, so the same seed gives the same bytes.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes ReadFileBytes(const std::string& path, std::size_t limit) {
  Bytes data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty result, like an empty file.
  if (!f) return data;
  std::uint8_t buf[65536];
  // Read in 64 KiB blocks; the last one is cut so that data never grows past limit.
  std::size_t n;
  while (data.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    data.insert(data.end(), buf, buf + std::min(n, limit - data.size()));
  std::fclose(f);
  return data;
}

namespace {

Bytes WordSalad(const std::vector<std::string>& words, const char* separator, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    // After each word comes a newline about one time in nine, otherwise the separator.
    s += words[rng() % words.size()];
    s += (rng() % 9 == 0) ? "\n" : separator;
  }
  // Cut to exactly n bytes, possibly inside a word.
  s.resize(n);
  return ToBytes(s);
}

}  // namespace

Bytes EnglishText(std::size_t n, std::uint32_t seed) {
  static const std::vector<std::string> words = {
      "the",     "archive", "entry",  "stream", "of",      "a",        "decoder", "reads",  "bits",   "from",
      "window",  "and",     "writes", "bytes",  "patch",   "installs", "files",   "under",  "its",    "directory",
      "context", "model",   "counts", "rise",   "halved",  "when",     "total",   "reaches", "limit", "escape",
      "match",   "copies",  "earlier", "output", "history", "ring",    "records", "every",  "position", "is"};
  return WordSalad(words, " ", n, seed);
}

Bytes JapaneseText(std::size_t n, std::uint32_t seed) {
  static const std::vector<std::string> words = {
      "パッチ", "を",     "適用",   "します", "。",     "インストール", "先",   "の",     "ファイル", "が",
      "見つかり", "ません", "アーカイブ", "から", "展開",  "され",   "ました", "圧縮",   "された", "データ",
      "辞書",   "文脈",   "符号",   "記号",   "頻度",   "更新",   "、",     "日本語", "文章",   "です"};
  // n + 8 bytes are made so that b[n] exists for the check below.
  Bytes b = WordSalad(words, "", n + 8, seed);
  // Cut at a character boundary.
  std::size_t end = n;
  while (end > 0 && (b[end] & 0xC0) == 0x80) --end;
  // end moved back over continuation bytes (10xxxxxx) to a character's first byte: if b[n] is the
  // second byte of a three-byte character, end becomes n - 1 and that whole character is dropped.
  b.resize(end);
  return b;
}
