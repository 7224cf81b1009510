// Arbitrary bytes as a PE image: open it, look up resources by text and by
// number, and read and seek through every window found.
#include <cstddef>
#include <cstdint>

#include "files/exe_image_file.h"
#include "files/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  EMemoryFile file;
  file.Create(0);
  if (size) file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, seekBegin);

  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file)) return 0;
  const struct {
    EXEResourceKey type, name;
    std::uint16_t language;
  } lookups[] = {
      {"RT_RCDATA", "IDR_ARCHIVE", 0}, {10, "IDR_ARCHIVE", 0}, {16, 1, 0}, {10, 1, 1041}, {"A", 1, 0}, {3, "B", 1033},
  };
  std::uint8_t buffer[4096];
  for (const auto& lookup : lookups) {
    if (reader.OpenResource(lookup.type, lookup.name, lookup.language)) continue;
    const std::uint32_t length = reader.GetLength();
    while (reader.Read(buffer, sizeof buffer) == sizeof buffer) {
    }
    reader.Seek(-1, seekBegin);
    reader.Seek(static_cast<std::int32_t>(length / 2), seekBegin);
    reader.Read(buffer, 17);
    reader.Seek(-3, seekEnd);
    reader.Read(buffer, 100);
    reader.Seek(10, seekCurrent);
    reader.GetPosition();
  }
  // The image file must never have been lengthened by the reader.
  if (file.GetLength() != size) __builtin_trap();
  return 0;
}
