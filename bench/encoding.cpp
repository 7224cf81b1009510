// Shift_JIS and EUC-JP conversions against glibc iconv, in process, on the
// manual pages of Debian's manpages-ja (converted once with iconv).
//
//   cmake --preset native && cmake --build --preset native -j2
//   build/native/bench/bench_encoding
//
// "Ours" includes the counting pass that DecodeText/EncodeText run to size
// the destination; iconv converts once into a buffer that is large enough,
// as does "OursOnePass".
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "text/encoding.h"

namespace {

constexpr const char* kManualRoot = "/usr/share/man/ja";
constexpr size_t kCorpusBytes = 4 << 20;

std::string ReadCompressed(const std::filesystem::path& path) {
  std::string text;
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
  output.resize(output.size() - outLeft);
  return output;
}

struct Corpus {
  std::string utf8;
  std::u16string utf16;
  std::string shiftJIS;
  std::string eucJP;

  Corpus() {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kManualRoot, error)) {
      if (entry.path().extension() == ".gz") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      if (utf8.size() >= kCorpusBytes) break;
      utf8 += ReadCompressed(path);
    }
    const std::string le = IconvAll("UTF-16LE", "UTF-8", utf8);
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

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

void IconvBench(benchmark::State& state, const char* to, const char* from, const char* data, size_t size) {
  iconv_t cd = iconv_open(to, from);
  std::string output(size * 4 + 16, '\0');
  for (auto _ : state) {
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

void BM_ShiftJISToUTF16_Ours(benchmark::State& state) {
  const std::string& in = TheCorpus().shiftJIS;
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : state) {
    const auto n = DecodeBytes(encShiftJIS, in.data(), static_cast<std::ptrdiff_t>(in.size()), nullptr, 0);
    DecodeBytes(encShiftJIS, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The converting pass alone, into a buffer already large enough.
void BM_ShiftJISToUTF16_OursOnePass(benchmark::State& state) {
  const std::string& in = TheCorpus().shiftJIS;
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : state) {
    DecodeBytes(encShiftJIS, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(),
                static_cast<std::ptrdiff_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ShiftJISToUTF16_Iconv(benchmark::State& state) {
  const std::string& in = TheCorpus().shiftJIS;
  IconvBench(state, "UTF-16LE", "CP932", in.data(), in.size());
}

void BM_UTF16ToShiftJIS_Ours(benchmark::State& state) {
  const std::u16string& in = TheCorpus().utf16;
  std::string out(in.size() * 2 + 1, '\0');
  for (auto _ : state) {
    const auto n = EncodeUnits(encShiftJIS, in.data(), static_cast<std::ptrdiff_t>(in.size()), nullptr, 0);
    EncodeUnits(encShiftJIS, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}

void BM_UTF16ToShiftJIS_Iconv(benchmark::State& state) {
  const std::u16string& in = TheCorpus().utf16;
  IconvBench(state, "CP932", "UTF-16LE", reinterpret_cast<const char*>(in.data()), in.size() * 2);
}

void BM_EUCJPToUTF16_Ours(benchmark::State& state) {
  const std::string& in = TheCorpus().eucJP;
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : state) {
    const auto n = DecodeBytes(encEUCJP, in.data(), static_cast<std::ptrdiff_t>(in.size()), nullptr, 0);
    DecodeBytes(encEUCJP, in.data(), static_cast<std::ptrdiff_t>(in.size()), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_EUCJPToUTF16_Iconv(benchmark::State& state) {
  const std::string& in = TheCorpus().eucJP;
  IconvBench(state, "UTF-16LE", "EUC-JP", in.data(), in.size());
}

}  // namespace

BENCHMARK(BM_ShiftJISToUTF16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_OursOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJISToUTF16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToShiftJIS_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EUCJPToUTF16_Iconv)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
