// Reading a 14 MB resource window of a large executable against reading the
// same bytes straight from an ERawFile, in the patcher's 64 KiB chunks. The
// window adds one position query per read; it must cost no more than that.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/exe_image_file.h"
#include "files/raw_file.h"
#include "support/pe_builder.h"

namespace {

// ArchiveSize is exactly 224 chunks of 0x10000 bytes, so every read in the timed loops asks for a
// full Chunk and ReadAll ends on a read that returns 0.
constexpr std::uint32_t ArchiveSize = 14 * 1024 * 1024;
constexpr std::uint32_t CodeSize = 700 * 1024;  // the headers and code before the resources
constexpr std::uint32_t Chunk = 0x10000;

struct LargeExecutable {
  LargeExecutable() {
    // mkstemp creates the file under a unique name; the descriptor is closed at once because only
    // the name is kept, and Save writes the image to it.
    char pattern[] = "/tmp/kura-bench-exe-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    Path = pattern;
    kura::test::PEImageBuilder builder;
    builder.AddRawSection(".text", kura::test::PatternBytes(CodeSize, 3));
    builder.AddResource(16u, 1u, 1041, kura::test::PatternBytes(400, 5));
    builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 0, kura::test::PatternBytes(ArchiveSize, 1));
    const kura::test::PEImage image = builder.Build();
    // The archive's byte offset within the saved file, so BM_RawFileRead can seek to the same
    // bytes the resource window covers.
    DataOffset = image.Resource("RT_RCDATA", "IDR_ARCHIVE", 0)->DataOffset;
    if (!image.Save(Path)) std::abort();
  }
  ~LargeExecutable() { std::remove(Path.c_str()); }

  std::string Path;
  std::uint32_t DataOffset = 0;
};

// A function-local static builds and saves the executable once, on first use, for all three
// benchmarks; its destructor deletes the file at exit.
const LargeExecutable& Executable() {
  static const LargeExecutable executable;
  return executable;
}

// Reads until a read returns less than Chunk and sums what was delivered, so a window that ends
// early or late shows up as a total different from ArchiveSize.
std::uint64_t ReadAll(OSLFileObject& file, std::vector<unsigned char>& buffer) {
  std::uint64_t total = 0;
  for (;;) {
    const std::uint32_t n = file.Read(buffer.data(), Chunk);
    total += n;
    if (n < Chunk) return total;
  }
}

void BM_RawFileRead(benchmark::State& state) {
  ERawFile file;
  if (file.Open(Executable().Path.c_str(), modeRead | shareRead) != 0) state.SkipWithError("open failed");
  std::vector<unsigned char> buffer(Chunk);
  for (auto _ : state) {
    // The seek sits inside the loop so each iteration rereads the archive from its first byte.
    file.Seek(static_cast<std::int32_t>(Executable().DataOffset), seekBegin);
    std::uint64_t left = ArchiveSize;
    while (left) {
      // Reads min(left, Chunk), so the raw read never runs past the archive's last byte.
      const std::uint32_t want = left < Chunk ? static_cast<std::uint32_t>(left) : Chunk;
      const std::uint32_t n = file.Read(buffer.data(), want);
      if (n != want) state.SkipWithError("short read");
      left -= n;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ArchiveSize);
}

void BM_ResourceWindowRead(benchmark::State& state) {
  ERawFile file;
  if (file.Open(Executable().Path.c_str(), modeRead | shareRead) != 0) state.SkipWithError("open failed");
  EXEImageFileObject window;
  // The window is only usable after both calls succeed, and they must come in this order: the
  // image first, then the resource.
  if (window.OpenPEImageFile(&file) || window.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0))
    state.SkipWithError("no window");
  std::vector<unsigned char> buffer(Chunk);
  for (auto _ : state) {
    // Position 0 of the window is the archive's first byte, so no DataOffset is needed here.
    window.Seek(0, seekBegin);
    if (ReadAll(window, buffer) != ArchiveSize) state.SkipWithError("short window");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ArchiveSize);
}

// What opening costs: the headers and directory before the first resource
// data are read into memory once.
void BM_ResourceWindowOpen(benchmark::State& state) {
  ERawFile file;
  if (file.Open(Executable().Path.c_str(), modeRead | shareRead) != 0) state.SkipWithError("open failed");
  for (auto _ : state) {
    EXEImageFileObject window;
    // The raw file is rewound so that every open in the loop starts from the same file position.
    file.Seek(0, seekBegin);
    if (window.OpenPEImageFile(&file) || window.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0))
      state.SkipWithError("no window");
    benchmark::DoNotOptimize(window.GetHeaderImageSize());
  }
}

}  // namespace

BENCHMARK(BM_RawFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResourceWindowRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResourceWindowOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
