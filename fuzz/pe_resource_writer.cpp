// Arbitrary bytes as the stub of a patch: the resource writer must refuse
// them, or write an image in which the resource reader finds the new
// archive byte for byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/exe_image_file.h"
#include "files/memory_file.h"
#include "files/pe_resource_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 22)) return 0;
  EPEResourceWriter writer;
  if (writer.Parse(data, size)) return 0;
  std::vector<std::uint8_t> archive(1 + size % 97);
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 7 + size);
  writer.SetResource(EPEResourceKey::FromName(u"RT_RCDATA"), EPEResourceKey::FromName(u"IDR_ARCHIVE"), 0x0411,
                     archive);
  std::vector<std::uint8_t> image;
  if (writer.Write(&image)) return 0;

  EMemoryFile file;
  file.Create(0);
  file.Write(image.data(), static_cast<std::uint32_t>(image.size()));
  file.Seek(0, seekBegin);
  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file)) __builtin_trap();
  if (reader.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)) __builtin_trap();
  std::vector<std::uint8_t> read(archive.size() + 1);
  read.resize(reader.Read(read.data(), static_cast<std::uint32_t>(read.size())));
  if (read != archive) __builtin_trap();

  // What was written parses again and writes the same bytes.
  EPEResourceWriter again;
  std::vector<std::uint8_t> second;
  if (again.Parse(image.data(), image.size()) || again.Write(&second) || second != image) __builtin_trap();
  return 0;
}
