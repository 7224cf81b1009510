// VUZER-I encode and decode throughput (both decoder generations) and
// CRC-32 against zlib's crc32(). Corpora: the files named in
// KURA_BENCH_CORPORA (colon-separated; scripts/bench-codec makes them),
// else the first 2 MB of libc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "codec/decode_bit_stream.h"
#include "codec/decode_context.h"
#include "codec/encode_bit_stream.h"
#include "codec/skl_decode_context.h"
#include "codec/skl_encode_context.h"

#if KURA_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads at most `limit` bytes in 64 KiB pieces and cuts the last piece so the result never exceeds
// the limit; with the 2 MiB default (2u << 20 = 2,097,152) a larger file stops after 32 pieces. A
// file that cannot be opened gives an empty vector, which Corpora skips.
Bytes ReadFile(const std::string& path, std::size_t limit) {
  Bytes data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::uint8_t buf[65536];
  std::size_t n;
  while (data.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    data.insert(data.end(), buf, buf + std::min(n, limit - data.size()));
  std::fclose(f);
  return data;
}

// Reads from a vector it does not own, so the vector must outlive the stream; the corpora live for
// the whole process.
class MemoryIn : public OSystem::SInputStream {
public:
  MemoryIn(const Bytes& data) : Data(data) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    // Clamped to what is left, so Position never passes the end and reads at the end return 0.
    std::size_t n = std::min<std::size_t>(count, Data.size() - Position);
    std::memcpy(buffer, Data.data() + Position, n);
    Position += n;
    return static_cast<std::uint32_t>(n);
  }
  const Bytes& Data;
  std::size_t Position = 0;
};

class MemoryOut : public OSystem::SOutputStream {
public:
  std::uint32_t Write(const void* bytes, std::uint32_t count) override {
    Data.insert(Data.end(), static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + count);
    return count;
  }
  Bytes Data;
};

// The older decoder generation: the base context calls ReadNextData to pull code bytes, here from
// the borrowed vector.
class MemoryDecode : public EKURADecodeContext {
public:
  explicit MemoryDecode(const Bytes& data) : EKURADecodeContext(65536), In(data) {}
  std::uint32_t ReadNextData(void* destination, std::uint32_t count) override { return In.Read(destination, count); }
  MemoryIn In;
};

// The archive writer's settings: ring matches only, 16 KB buffers, input
// written in 64 KB pieces as the patcher's copy loop does.
constexpr std::uint32_t SearchFlags = 1;
constexpr std::size_t WriteChunk = 65536;

// Builds the archive writer's encoder chain without the cipher: the encoder writes into the bit
// stream, which writes into `out`; InitVUZEREncoding comes before the first Write and FinishVUZER
// after the last.
Bytes Encode(const Bytes& plain) {
  MemoryOut out;
  EKURA::SKLEncodeBitStream bits(&out, 16384);
  EKURA::SKLVUZEREncodeContext encoder(&bits);
  encoder.InitVUZEREncoding(SearchFlags);
  // A 2 MiB input makes 32 calls of 65,536 bytes; a shorter tail goes in one smaller call.
  for (std::size_t at = 0; at < plain.size(); at += WriteChunk)
    encoder.Write(plain.data() + at, static_cast<std::uint32_t>(std::min(WriteChunk, plain.size() - at)));
  encoder.FinishVUZER();
  out.Data.insert(out.Data.end(), 4, 0);  // the check that follows the code in an archive
  return out.Data;
}

struct Corpus {
  std::string Name;
  Bytes Plain;
  Bytes Code;
};

// Built once, on the first call from main, so every corpus is encoded before any benchmark runs;
// the vector is never changed afterwards, which keeps the Corpus pointers handed to
// RegisterBenchmark valid.
std::vector<Corpus>& Corpora() {
  static std::vector<Corpus> corpora = [] {
    std::vector<Corpus> list;
    const char* env = std::getenv("KURA_BENCH_CORPORA");
    std::string paths = env ? env : "/usr/lib/x86_64-linux-gnu/libc.so.6";
    // Splits on ':' and treats `at == size` as one more piece so the text after the last colon is
    // read; "a:b" gives "a", then "b", then stops at 4. Empty pieces from "a::b" are skipped.
    for (std::size_t at = 0; at <= paths.size();) {
      std::size_t end = paths.find(':', at);
      if (end == std::string::npos) end = paths.size();
      const std::string path = paths.substr(at, end - at);
      at = end + 1;
      if (path.empty()) continue;
      Corpus c;
      // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path becomes
      // the name.
      c.Name = path.substr(path.find_last_of('/') + 1);
      c.Plain = ReadFile(path, env ? SIZE_MAX : 2u << 20);
      if (c.Plain.empty()) continue;
      c.Code = Encode(c.Plain);
      list.push_back(std::move(c));
    }
    return list;
  }();
  return corpora;
}

// The ratio leaves out the 4 check bytes Encode appends: 700,004 code bytes for 2,097,152 plain
// bytes gives about 0.334.
void Report(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.Plain.size()));
  state.counters["ratio"] = static_cast<double>(c.Code.size() - 4) / static_cast<double>(c.Plain.size());
  state.counters["plain_bytes"] = static_cast<double>(c.Plain.size());
  // What a context holds besides its buffers: the model state every decoder
  // and encoder has, and the encoder's search tables on top.
  state.counters["state_bytes"] = static_cast<double>(sizeof(VUZERState));
  state.counters["encoder_table_bytes"] =
      static_cast<double>(sizeof(VUZERSequenceIndex) + sizeof(VUZERSymbolPositions) + sizeof(VUZERContextCache));
}

void EncodeVUZER(benchmark::State& state, const Corpus* c) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode(c->Plain).size());
  Report(state, *c);
}

void DecodeVUZEROld(benchmark::State& state, const Corpus* c) {
  Bytes out(c->Plain.size());
  for (auto _ : state) {
    MemoryDecode decoder(c->Code);
    decoder.InitVUZERDecoding();
    // The length and content check runs inside the timed loop in both decoders, so their times
    // carry the same comparison cost; a mismatch marks the run as failed.
    if (decoder.DecodeVUZER(out.data(), static_cast<std::uint32_t>(out.size())) != out.size() || out != c->Plain)
      state.SkipWithError("decoded bytes differ");
  }
  Report(state, *c);
}

void DecodeVUZERNew(benchmark::State& state, const Corpus* c) {
  Bytes out(c->Plain.size());
  // The decoder's tables live as long as the context: one context per
  // stream, as the archive makes it.
  for (auto _ : state) {
    MemoryIn in(c->Code);
    // Gets the same 65536 that MemoryDecode passes to the old context.
    EKURA::SKLDecodeBitStream bits(&in, 65536);
    SKLVUZERDecodeContext decoder(&bits);
    decoder.InitVUZERDecoding();
    if (decoder.Read(out.data(), static_cast<std::uint32_t>(out.size())) != out.size() || out != c->Plain)
      state.SkipWithError("decoded bytes differ");
  }
  Report(state, *c);
}

const Bytes& CRCInput() {
  static const Bytes data = [] {
    Bytes b(1 << 20);
    std::uint32_t x = 1;
    // A fixed-seed linear congruential generator, so every run hashes the same 1 MiB; only the top
    // byte of each state is kept because the low bits of such a generator repeat quickly.
    for (auto& v : b) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return b;
  }();
  return data;
}

void CRC32Kura(benchmark::State& state) {
  const Bytes& data = CRCInput();
  for (auto _ : state) benchmark::DoNotOptimize(ZededuZU::crc32Compute(data.data(), static_cast<std::uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(CRC32Kura);

#if KURA_HAVE_ZLIB
void CRC32Zlib(benchmark::State& state) {
  const Bytes& data = CRCInput();
  // zlib's crc32 started from 0 gives the plain CRC-32 of the buffer, for comparison with
  // crc32Compute on the same input.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(CRC32Zlib);
#endif

}  // namespace

// Benchmarks are registered per corpus before Initialize so that the filter flags can match names
// such as "VUZERDecodeNew/libc.so.6"; when no corpus can be read, only the CRC-32 benchmarks run.
int main(int argc, char** argv) {
  for (const Corpus& c : Corpora()) {
    benchmark::RegisterBenchmark(("VUZEREncode/" + c.Name).c_str(), EncodeVUZER, &c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("VUZERDecodeOld/" + c.Name).c_str(), DecodeVUZEROld, &c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("VUZERDecodeNew/" + c.Name).c_str(), DecodeVUZERNew, &c)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
