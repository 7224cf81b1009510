// Reading and writing an uninstall log of 50,000 file records
// (setup / directory / file), side by side with pugixml and libxml2.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/stream_buffer.h"
#include "files/file_object.h"
#include "text/document/description.h"
#include "text/encoding/encoding.h"

namespace {

constexpr int kFileRecords = 50000;

// Collects written bytes in memory.
class StringFile : public OSLFileObject {
public:
  OSLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    Bytes.append(static_cast<const char*>(data), count);
    return count;
  }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(Bytes.size()); }
  std::uint32_t Seek(std::int32_t, int) override { return GetLength(); }
  std::uint32_t GetPosition() override { return GetLength(); }
  std::string Bytes;
};

void BuildLog(EDescription& root) {
  auto* setup = new EDescription;
  setup->SetTag(u"setup");
  root.AppendChild(setup);
  auto* directory = new EDescription;
  directory->SetTag(u"directory");
  directory->SetAttribute(u"path", u"C:\\Games\\Miltuna");
  setup->AppendChild(directory);
  char16_t name[32];
  for (int i = 0; i < kFileRecords; ++i) {
    char ascii[32];
    std::snprintf(ascii, sizeof ascii, "data\\file%05d.dat", i);
    int n = 0;
    for (; ascii[n] != 0; ++n) name[n] = static_cast<char16_t>(ascii[n]);
    name[n] = 0;
    auto* file = new EDescription;
    file->SetTag(u"file");
    file->SetAttribute(u"path", name);
    directory->AppendChild(file);
  }
}

const std::string& LogBytes() {
  static const std::string bytes = [] {
    EDescription root;
    BuildLog(root);
    StringFile file;
    root.WriteDescription(&file, 0, formatDocument, encUTF8);
    return file.Bytes;
  }();
  return bytes;
}

// Puts `bytes` into `buffer`, as reading a file into it would.
void Queue(EStreamBuffer& buffer, const std::string& bytes) {
  std::uint8_t* room = buffer.PutBuffer(static_cast<std::uint32_t>(bytes.size()));
  bytes.copy(reinterpret_cast<char*>(room), bytes.size());
  buffer.Flush(static_cast<std::uint32_t>(bytes.size()));
}

void ReadKura(benchmark::State& state) {
  const std::string& bytes = LogBytes();
  for (auto _ : state) {
    EStreamBuffer buffer;
    Queue(buffer, bytes);
    EDescription root;
    if (root.ReadDescription(buffer, formatDocument, encUTF8) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(root.GetChildCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// ReadKura asked whether decoding lost anything, as the uninstall log asks
// before it may write the tree back: the cost of that check over the read.
void ReadKuraTellingLoss(benchmark::State& state) {
  const std::string& bytes = LogBytes();
  for (auto _ : state) {
    EStreamBuffer buffer;
    Queue(buffer, bytes);
    EDescription root;
    bool lossless = false;
    if (root.ReadDescription(buffer, formatDocument, encUTF8, &lossless) != 0 || !lossless)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(root.GetChildCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Two parts of ReadKura that no reader of this document model can avoid,
// measured alone: taking the bytes into the stream buffer and decoding them to
// UTF-16 (the reader parses decoded text), and the heap calls of the tree (per
// file record one node block holding its tag and one attribute block holding
// the record, value string and texts, made in document order and freed as the
// tree's destructor frees them, last child first). With the runtime heap,
// their sum is a lower bound of ReadKura.
void ReadFloorDecode(benchmark::State& state) {
  const std::string& bytes = LogBytes();
  for (auto _ : state) {
    EStreamBuffer buffer;
    Queue(buffer, bytes);
    std::uint32_t size = 0;
    const char* data = reinterpret_cast<const char*>(buffer.GetBuffer(0, &size));
    EWideString text;
    text.Reserve(size);
    const std::ptrdiff_t units = DecodeBytes(encUTF8, data, size, text.GetBuffer(), size);
    benchmark::DoNotOptimize(units);
    benchmark::ClobberMemory();
    buffer.Consume(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The same calls on glibc's malloc and free, for scale: what the model's
// blocks would cost on a general-purpose allocator.
struct RuntimeHeap {
  static void* Allocate(std::size_t size) { return oslHeapAllocate(nullptr, size, 0); }
  static void Free(void* block) { oslHeapFree(nullptr, block, 0); }
};
struct CHeap {
  static void* Allocate(std::size_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

template <class Heap>
void ReadFloorHeap(benchmark::State& state) {
  // "file" and "path" with their terminators; "data\\file00000.dat" likewise.
  const std::size_t node = sizeof(EDescription) + 5 * sizeof(char16_t);
  const std::size_t attribute = sizeof(AttributeRecord) + sizeof(EWideString) + (19 + 5) * sizeof(char16_t);
  std::vector<void*> blocks(2 * kFileRecords);
  for (auto _ : state) {
    for (int i = 0; i < kFileRecords; ++i) {
      blocks[2 * i] = Heap::Allocate(node);
      blocks[2 * i + 1] = Heap::Allocate(attribute);
    }
    benchmark::ClobberMemory();
    for (int i = kFileRecords; i-- > 0;) {
      Heap::Free(blocks[2 * i + 1]);
      Heap::Free(blocks[2 * i]);
    }
  }
}

void ReadPugixml(benchmark::State& state) {
  const std::string& bytes = LogBytes();
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void ReadLibxml2(benchmark::State& state) {
  const std::string& bytes = LogBytes();
  for (auto _ : state) {
    xmlDocPtr document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
    if (!document) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void WriteKura(benchmark::State& state) {
  EDescription root;
  BuildLog(root);
  std::size_t size = 0;
  StringFile file;  // one sink, so that its growth is not measured
  for (auto _ : state) {
    file.Bytes.clear();
    root.WriteDescription(&file, 0, formatDocument, encUTF8);
    size = file.Bytes.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

struct StringWriter : pugi::xml_writer {
  void write(const void* data, std::size_t size) override { Bytes.append(static_cast<const char*>(data), size); }
  std::string Bytes;
};

void WritePugixml(benchmark::State& state) {
  pugi::xml_document document;
  document.load_buffer(LogBytes().data(), LogBytes().size());
  std::size_t size = 0;
  StringWriter writer;
  for (auto _ : state) {
    writer.Bytes.clear();
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    size = writer.Bytes.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void WriteLibxml2(benchmark::State& state) {
  xmlDocPtr document = xmlReadMemory(LogBytes().data(), static_cast<int>(LogBytes().size()), nullptr, nullptr,
                                     XML_PARSE_NOBLANKS);
  std::size_t size = 0;
  for (auto _ : state) {
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpFormatMemoryEnc(document, &text, &length, "UTF-8", 1);
    size = static_cast<std::size_t>(length);
    xmlFree(text);
  }
  xmlFreeDoc(document);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(ReadKura)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadKuraTellingLoss)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFloorDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ReadFloorHeap, RuntimeHeap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ReadFloorHeap, CHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteKura)->Unit(benchmark::kMillisecond);
BENCHMARK(WritePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLibxml2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
