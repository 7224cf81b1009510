// Arbitrary bytes opened as an archive: every directory walked, every entry
// read to its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "files/memory_file.h"

namespace {

constexpr int MaxDepth = 64;

void ReadEntry(EKURAArchive& archive, const char* name) {
  if (archive.OpenFile(name, nullptr, 1) != 0) return;
  std::uint8_t buffer[4096];
  while (archive.Read(buffer, sizeof buffer) != 0) {
  }
  archive.SeekLarge(0, seekBegin);
  archive.Read(buffer, 16);
  archive.CloseFile();
}

void Walk(EKURAArchive& archive, int depth) {
  EKURAArchive::EFileList list;
  if (archive.GetFileList(&list) != 0) return;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileEntry* entry = list.GetAt(i)->Entry.get();
    if (!entry) continue;
    if (!entry->IsDirectory()) {
      ReadEntry(archive, entry->GetName());
      continue;
    }
    if (depth >= MaxDepth) continue;
    if (archive.DescendDirectory(entry->GetName(), nullptr) != 0) continue;
    Walk(archive, depth + 1);
    archive.AscendDirectory();
  }
  if (list.GetSize() > 0) {
    std::unique_ptr<OSLFileObject> relative(archive.OpenRelativeFile(u"x", 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EMemoryFile file;
  file.Create(static_cast<std::uint32_t>(size));
  if (size) file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, seekBegin);
  EKURAArchive archive;
  if (archive.Open(&file, nullptr) == 0) Walk(archive, 0);
  archive.Close();
  return 0;
}
