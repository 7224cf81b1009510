// Arbitrary bytes opened as an archive: every directory walked, every entry
// read streamed and in memory, with or without a password. The first byte
// chooses the form of the input:
// - even: the rest is opened as an archive as it is;
// - odd: the rest becomes one entry of an archive built here — bits 1-3
//   choose the encode type, bit 4 a password; then the entry's length (4
//   bytes, little-endian), 8 bytes of extra data and the record's bytes —
//   so that every input reaches a decoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "files/memory_file.h"

namespace {

constexpr int MaxDepth = 64;
// Bounds on the expanded bytes read per entry, so that a run stays fast.
constexpr std::uint64_t StreamedLimit = 1u << 20;
constexpr std::uint64_t MemoryLimit = 1u << 20;
constexpr std::uint32_t BuiltLengthMask = (1u << 20) - 1;

const std::uint32_t EncodedTypes[] = {EncodeVUZERCode, EncodeBshfCrypt, EncodeVUZERCrypt, EncodeCrypt32,
                                      EncodeVUZERCrypt32, EncodeRaw, EncodeVUZERCode, EncodeVUZERCrypt32};

void ReadEntry(EKURAArchive& archive, const EKURAArchive::EFileEntry& entry, const char* password) {
  std::uint8_t buffer[16384];
  if (archive.OpenFile(entry.GetName(), password, 1) == 0) {
    std::uint64_t done = 0;
    for (std::uint32_t n; done < StreamedLimit && (n = archive.Read(buffer, sizeof buffer)) != 0;) done += n;
    archive.SeekLarge(0, seekBegin);
    archive.Read(buffer, 16);
    archive.CloseFile();
  }
  if (entry.Length <= MemoryLimit && archive.OpenFile(entry.GetName(), password, 0) == 0) {
    archive.Seek(-3, seekEnd);
    while (archive.Read(buffer, sizeof buffer) != 0) {
    }
    archive.CloseFile();
  }
}

void Walk(EKURAArchive& archive, const char* password, int depth) {
  EKURAArchive::EFileList list;
  if (archive.GetFileList(&list) != 0) return;
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    const EKURAArchive::EFileEntry* entry = list.GetAt(i)->Entry.get();
    if (!entry) continue;
    if (!entry->IsDirectory()) {
      ReadEntry(archive, *entry, password);
      continue;
    }
    if (depth >= MaxDepth) continue;
    if (archive.DescendDirectory(entry->GetName(), nullptr) != 0) continue;
    Walk(archive, password, depth + 1);
    archive.AscendDirectory();
  }
  if (list.GetSize() > 0) {
    std::unique_ptr<OSLFileObject> relative(archive.OpenRelativeFile(u"x", 0));
  }
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

void PutRecordHead(std::vector<std::uint8_t>& out, const char* id, std::uint64_t length) {
  out.insert(out.end(), id, id + 8);
  Put64(out, length);
}

// A header, a root directory of one file entry "e" and its record.
std::vector<std::uint8_t> BuildArchive(std::uint32_t type, std::uint32_t length, const std::uint8_t* extra,
                                       const std::uint8_t* record, std::size_t recordSize) {
  constexpr std::uint32_t DirectorySize = 4 + 36 + 8 + 4 + 2;
  static const std::uint8_t Magic[8] = {'O', 'k', 'l', 'a', 'n', 0x1A, 0, 0};
  std::vector<std::uint8_t> out(Magic, Magic + 8);
  Put32(out, ArchiveFileId);
  Put32(out, 0);
  out.resize(ERCFileHeaderSize, 0);  // readers take the top-level length from the file
  PutRecordHead(out, DirEntryRecordId, DirectorySize);
  Put32(out, 1);
  Put64(out, length);
  Put32(out, 0);
  Put32(out, type);
  Put64(out, 16 + DirectorySize);  // the record after the directory
  Put64(out, 0);                   // time
  Put32(out, 8);
  out.insert(out.end(), extra, extra + 8);
  Put32(out, 2);
  out.push_back('e');
  out.push_back(0);
  PutRecordHead(out, FileDataRecordId, recordSize);
  out.insert(out.end(), record, record + recordSize);
  return out;
}

void ReadArchiveBytes(const std::uint8_t* data, std::size_t size, const char* password) {
  EMemoryFile file;
  file.Create(static_cast<std::uint32_t>(size));
  if (size) file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, seekBegin);
  EKURAArchive archive;
  if (archive.Open(&file, nullptr) == 0) Walk(archive, password, 0);
  archive.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t form = data[0];
  const char* password = (form & 0x10) ? "fuzz" : nullptr;
  if (!(form & 1)) {
    ReadArchiveBytes(data + 1, size - 1, password);
    return 0;
  }
  constexpr std::size_t Head = 1 + 4 + 8;
  if (size < Head) return 0;
  const std::uint32_t type = EncodedTypes[(form >> 1) & 7];
  const std::uint32_t length = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16 |
                               std::uint32_t(data[4]) << 24;
  const std::vector<std::uint8_t> archive =
      BuildArchive(type, length & BuiltLengthMask, data + 5, data + Head, size - Head);
  ReadArchiveBytes(archive.data(), archive.size(), password);
  return 0;
}
