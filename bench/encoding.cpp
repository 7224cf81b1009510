// Shift_JIS and EUC-JP conversions against glibc iconv, in process, on the
// manual pages of Debian's manpages-ja (converted once with iconv).
//
//   cmake --preset native && cmake --build --preset native -j2
//   build/native/bench/bench_encoding --benchmark_min_time=1 --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// iconv converts once into a buffer that is large enough; ours is measured
// as the API is used (see below).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/string.h"
#include "text/encoding/encoding.h"

namespace {

constexpr const char* kManualRoot = "/usr/share/man/ja";
// A limit on the UTF-8 text gathered; whole pages are appended, so the corpus may go past it by up
// to one page.
constexpr size_t kCorpusBytes = 4 << 20;

std::string ReadCompressed(const std::filesystem::path& path) {
  std::string text;
  // Decompresses the page through a shell pipe; the path goes in single quotes and "--" ends
  // gzip's options. If popen fails the page adds nothing.
  FILE* pipe = popen(("gzip -dc -- '" + path.string() + "'").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[1 << 15];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Converts all of `input`, skipping what cannot be converted.
std::string IconvAll(const char* to, const char* from, const std::string& input) {
  // Converts in one pass into room for four output bytes per input byte plus 16. When a call
  // fails, one input byte is dropped and the conversion resumes from the next byte, until all
  // input is used or a call succeeds.
  iconv_t cd = iconv_open(to, from);
  std::string output(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  // Trims the unused room, leaving only the converted bytes.
  output.resize(output.size() - outLeft);
  return output;
}

struct Corpus {
  std::string utf8;
  std::u16string utf16;
  std::string shiftJIS;
  std::string eucJP;

  // Uses the error_code overload so that a missing manual directory leaves an empty corpus instead
  // of throwing.
  Corpus() {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kManualRoot, error)) {
      if (entry.path().extension() == ".gz") paths.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting makes the same pages, in the same order, form the
    // corpus on every run.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      // Checked before each page is appended, so the last page read may carry the total past
      // kCorpusBytes.
      if (utf8.size() >= kCorpusBytes) break;
      utf8 += ReadCompressed(path);
    }
    const std::string le = IconvAll("UTF-16LE", "UTF-8", utf8);
    // Builds the units from byte pairs, low byte first, so the result is the same on any host;
    // bytes 0x42 0x30 give U+3042.
    utf16.resize(le.size() / 2);
    for (size_t i = 0; i < utf16.size(); ++i) {
      utf16[i] = static_cast<char16_t>(static_cast<unsigned char>(le[2 * i]) |
                                       static_cast<unsigned char>(le[2 * i + 1]) << 8);
    }
    // Through our UTF-16 form so that both sides convert the same text.
    shiftJIS = IconvAll("CP932", "UTF-16LE", le);
    eucJP = IconvAll("EUC-JP", "UTF-16LE", le);
  }
};

// Built on first use; that happens while the benchmark's arguments are evaluated, before its timed
// loop, so building it is never timed.
const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

void IconvBench(benchmark::State& state, const char* to, const char* from, const char* data, size_t size) {
  iconv_t cd = iconv_open(to, from);
  // Allocated once outside the loop, with room for four output bytes per input byte plus 16, so
  // the timed loop measures only conversion.
  std::string output(size * 4 + 16, '\0');
  for (auto _ : state) {
    // A call with null buffers returns the descriptor to its initial state, so each iteration
    // starts from the same conversion state as the first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    char* out = output.data();
    size_t outLeft = output.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      ++in;  // glibc refuses a few characters; skip them as ours writes "?"
      --inLeft;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  iconv_close(cd);
}

// Each conversion is measured as the buffer API is used by a caller that
// sizes its destination (the counting pass, then the converting pass into
// exactly that much room), each pass alone, and through the string API
// (DecodeText/EncodeText), which is what the XML reader and writer call.

void SetThroughput(benchmark::State& state, size_t inputBytes) {
  // Throughput is counted in input bytes on both sides; UTF-16 input counts two bytes per unit,
  // matching the byte count given to iconv.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
}

// The first call, with a null destination and zero room, returns the unit count n; the second
// converts into exactly n units. This is how a caller that sizes its destination uses the API.
void DecodeTwoPasses(benchmark::State& state, int index, const std::string& in) {
  // Allocated once outside the loop, with in.size() + 1 units.
  std::u16string out(in.size() + 1, u'\0');
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  for (auto _ : state) {
    const auto n = DecodeBytes(index, in.data(), size, nullptr, 0);
    DecodeBytes(index, in.data(), size, out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  SetThroughput(state, in.size());
}

// The counting pass alone: a null destination with zero room, so nothing is written.
void DecodeCount(benchmark::State& state, int index, const std::string& in) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeBytes(index, in.data(), static_cast<std::ptrdiff_t>(in.size()), nullptr, 0));
  }
  SetThroughput(state, in.size());
}

// The converting pass alone, given the whole buffer as room instead of the counted size.
void DecodeConvert(benchmark::State& state, int index, const std::string& in) {
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : state) {
    DecodeBytes(index, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(),
                static_cast<std::ptrdiff_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetThroughput(state, in.size());
}

// Into the same string each time, as iconv converts into the same buffer.
void DecodeString(benchmark::State& state, int index, const std::string& in) {
  // The source string is made once outside the loop, so only DecodeText is timed.
  const EString source(in.data(), static_cast<std::uint32_t>(in.size()));
  EWideString text;
  for (auto _ : state) {
    DecodeText(text, source, index);
    benchmark::DoNotOptimize(text.GetBuffer());
  }
  SetThroughput(state, in.size());
}

// Into a new string each time: adds allocating the destination and the page
// faults of its first use.
void DecodeFreshString(benchmark::State& state, int index, const std::string& in) {
  const EString source(in.data(), static_cast<std::uint32_t>(in.size()));
  for (auto _ : state) {
    EWideString text;
    DecodeText(text, source, index);
    benchmark::DoNotOptimize(text.GetBuffer());
  }
  SetThroughput(state, in.size());
}

// The same two passes for encoding, into a byte buffer of two bytes per unit plus one.
void EncodeTwoPasses(benchmark::State& state, int index, const std::u16string& in) {
  std::string out(in.size() * 2 + 1, '\0');
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  for (auto _ : state) {
    const auto n = EncodeUnits(index, in.data(), size, nullptr, 0);
    EncodeUnits(index, in.data(), size, out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  SetThroughput(state, in.size() * 2);
}

void EncodeCount(benchmark::State& state, int index, const std::u16string& in) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeUnits(index, in.data(), static_cast<std::ptrdiff_t>(in.size()), nullptr, 0));
  }
  SetThroughput(state, in.size() * 2);
}

void EncodeConvert(benchmark::State& state, int index, const std::u16string& in) {
  std::string out(in.size() * 2 + 1, '\0');
  for (auto _ : state) {
    EncodeUnits(index, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(),
                static_cast<std::ptrdiff_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetThroughput(state, in.size() * 2);
}

// Converts into the same byte string each iteration, as DecodeString does.
void EncodeString(benchmark::State& state, int index, const std::u16string& in) {
  const EWideString source(in.data(), static_cast<std::uint32_t>(in.size()));
  EString bytes;
  for (auto _ : state) {
    EncodeText(bytes, source, index);
    benchmark::DoNotOptimize(bytes.GetBuffer());
  }
  SetThroughput(state, in.size() * 2);
}

// The corpus is built by whichever of these is called first.
const std::string& ShiftJISText() { return TheCorpus().shiftJIS; }
const std::string& EUCText() { return TheCorpus().eucJP; }
const std::u16string& UnitText() { return TheCorpus().utf16; }

// Decodes the CP932 bytes made by IconvAll, so both converters read the same text.
void BM_ShiftJISToUTF16_TwoPasses(benchmark::State& state) { DecodeTwoPasses(state, encShiftJIS, ShiftJISText()); }
void BM_ShiftJISToUTF16_Count(benchmark::State& state) { DecodeCount(state, encShiftJIS, ShiftJISText()); }
void BM_ShiftJISToUTF16_Convert(benchmark::State& state) { DecodeConvert(state, encShiftJIS, ShiftJISText()); }
void BM_ShiftJISToUTF16_DecodeText(benchmark::State& state) { DecodeString(state, encShiftJIS, ShiftJISText()); }
void BM_ShiftJISToUTF16_DecodeTextNew(benchmark::State& state) {
  DecodeFreshString(state, encShiftJIS, ShiftJISText());
}
void BM_ShiftJISToUTF16_Iconv(benchmark::State& state) {
  IconvBench(state, "UTF-16LE", "CP932", ShiftJISText().data(), ShiftJISText().size());
}

void BM_UTF16ToShiftJIS_TwoPasses(benchmark::State& state) { EncodeTwoPasses(state, encShiftJIS, UnitText()); }
void BM_UTF16ToShiftJIS_Count(benchmark::State& state) { EncodeCount(state, encShiftJIS, UnitText()); }
void BM_UTF16ToShiftJIS_Convert(benchmark::State& state) { EncodeConvert(state, encShiftJIS, UnitText()); }
void BM_UTF16ToShiftJIS_EncodeText(benchmark::State& state) { EncodeString(state, encShiftJIS, UnitText()); }
void BM_UTF16ToShiftJIS_Iconv(benchmark::State& state) {
  // The units are handed over as raw bytes and read by iconv as UTF-16LE, which matches their
  // memory order only on a little-endian host.
  IconvBench(state, "CP932", "UTF-16LE", reinterpret_cast<const char*>(UnitText().data()), UnitText().size() * 2);
}

void BM_EUCJPToUTF16_TwoPasses(benchmark::State& state) { DecodeTwoPasses(state, encEUCJP, EUCText()); }
void BM_EUCJPToUTF16_Count(benchmark::State& state) { DecodeCount(state, encEUCJP, EUCText()); }
void BM_EUCJPToUTF16_Convert(benchmark::State& state) { DecodeConvert(state, encEUCJP, EUCText()); }
void BM_EUCJPToUTF16_DecodeText(benchmark::State& state) { DecodeString(state, encEUCJP, EUCText()); }
void BM_EUCJPToUTF16_Iconv(benchmark::State& state) {
  IconvBench(state, "UTF-16LE", "EUC-JP", EUCText().data(), EUCText().size());
}

// EUC-JP encoding is measured only as two passes and through EncodeText, against iconv.
void BM_UTF16ToEUCJP_TwoPasses(benchmark::State& state) { EncodeTwoPasses(state, encEUCJP, UnitText()); }
void BM_UTF16ToEUCJP_EncodeText(benchmark::State& state) { EncodeString(state, encEUCJP, UnitText()); }
void BM_UTF16ToEUCJP_Iconv(benchmark::State& state) {
  IconvBench(state, "EUC-JP", "UTF-16LE", reinterpret_cast<const char*>(UnitText().data()), UnitText().size() * 2);
}

}  // namespace

// Each benchmark reports milliseconds per iteration; the corpus is read from the manual pages once
// per process.
BENCHMARK(BM_ShiftJISToUTF16_TwoPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_DecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_DecodeTextNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_TwoPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_EncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_TwoPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_DecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToEUCJP_TwoPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToEUCJP_EncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToEUCJP_Iconv)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
