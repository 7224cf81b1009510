// FillBytes and MoveBytes against the C library's memset and memmove, on
// blocks from cache-sized to far larger than any cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_ops.h"
#include "core/library.h"
#include "core/processor.h"

namespace {

constexpr std::int64_t MiB = 1 << 20;

// LibraryCached never streams: ordinary stores at every size, for comparison
// with the streamed stores the library uses from DefaultNonTemporalThreshold.
enum class Method { Library, LibrarySimple, LibraryCached, CLibrary };

struct Buffers {
  explicit Buffers(std::size_t size) : Source(size + 64, 0x5A), Destination(size + 64, 0) {}
  std::vector<unsigned char> Source;
  std::vector<unsigned char> Destination;
};

// Runs with the detected processor types, or with the simple path only, or
// without streaming.
class ProcessorTypes {
public:
  explicit ProcessorTypes(Method method) : Saved(oklGetEnabledProcessorType()) {
    if (method == Method::LibrarySimple) oklDisableProcessorType(ProcessorSSE);
    if (method == Method::LibraryCached) SetNonTemporalThreshold(static_cast<std::size_t>(-1));
  }
  ~ProcessorTypes() {
    oklEnableProcessorType(Saved);
    SetNonTemporalThreshold(DefaultNonTemporalThreshold);
  }

private:
  std::uint32_t Saved;
};

template <Method M>
void Fill(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Buffers buffers(size);
  ProcessorTypes types(M);
  for (auto _ : state) {
    if constexpr (M == Method::CLibrary)
      std::memset(buffers.Destination.data(), 0x33, size);
    else
      FillBytes(buffers.Destination.data(), 0x33, size);
    benchmark::DoNotOptimize(buffers.Destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A forward move between separate buffers, as the library's callers do most.
template <Method M>
void Move(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Buffers buffers(size);
  ProcessorTypes types(M);
  for (auto _ : state) {
    if constexpr (M == Method::CLibrary)
      std::memmove(buffers.Destination.data(), buffers.Source.data(), size);
    else
      MoveBytes(buffers.Destination.data(), buffers.Source.data(), size);
    benchmark::DoNotOptimize(buffers.Destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// An overlapping move down by 4 KiB inside one buffer (memmove's hard case).
template <Method M>
void MoveOverlapping(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t Shift = 4096;
  std::vector<unsigned char> buffer(size + Shift, 0x5A);
  ProcessorTypes types(M);
  for (auto _ : state) {
    if constexpr (M == Method::CLibrary)
      std::memmove(buffer.data(), buffer.data() + Shift, size);
    else
      MoveBytes(buffer.data(), buffer.data() + Shift, size);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 * MiB)->Arg(16 * MiB)->Arg(256 * MiB); }

BENCHMARK(Fill<Method::Library>)->Name("FillBytes")->Apply(Sizes);
BENCHMARK(Fill<Method::LibrarySimple>)->Name("FillBytes/simple")->Apply(Sizes);
BENCHMARK(Fill<Method::LibraryCached>)->Name("FillBytes/cached")->Apply(Sizes);
BENCHMARK(Fill<Method::CLibrary>)->Name("memset")->Apply(Sizes);
BENCHMARK(Move<Method::Library>)->Name("MoveBytes")->Apply(Sizes);
BENCHMARK(Move<Method::LibrarySimple>)->Name("MoveBytes/simple")->Apply(Sizes);
BENCHMARK(Move<Method::LibraryCached>)->Name("MoveBytes/cached")->Apply(Sizes);
BENCHMARK(Move<Method::CLibrary>)->Name("memmove")->Apply(Sizes);
BENCHMARK(MoveOverlapping<Method::Library>)->Name("MoveBytes/overlap")->Apply(Sizes);
BENCHMARK(MoveOverlapping<Method::CLibrary>)->Name("memmove/overlap")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  oklInitializeLibrary();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  oklCloseLibrary();
  return 0;
}
