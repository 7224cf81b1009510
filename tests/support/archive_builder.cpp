/*
 * Builds archive bytes for tests directly from the format. ByteWriter appends little-endian
 * integers; ContainerHeader, Record and DirectoryContents lay out the 64-byte header, records with
 * a 16-byte head, and a level's directory table. Level assembles a "DirEntry" record followed by
 * the entries' "filedata" records, recursing through EntryRecord into subdirectories, and Archive
 * puts a header before the root level. FixtureEntry's flags bend that layout, and the memory-file
 * helpers and TraceCapture serve the tests that read it.
 */
#include "support/archive_builder.h"

#include <cstring>

namespace kura::test {

ByteWriter& ByteWriter::U8(std::uint8_t v) {
  Out.push_back(v);
  return *this;
}

// Low byte first: U32(0x01020304) writes 04 03 02 01 through two U16 calls.
ByteWriter& ByteWriter::U16(std::uint16_t v) { return U8(std::uint8_t(v)).U8(std::uint8_t(v >> 8)); }

ByteWriter& ByteWriter::U32(std::uint32_t v) { return U16(std::uint16_t(v)).U16(std::uint16_t(v >> 16)); }

ByteWriter& ByteWriter::U64(std::uint64_t v) { return U32(std::uint32_t(v)).U32(std::uint32_t(v >> 32)); }

ByteWriter& ByteWriter::Raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  Out.insert(Out.end(), p, p + size);
  return *this;
}

ByteWriter& ByteWriter::Raw(const Bytes& data) { return Raw(data.data(), data.size()); }

ByteWriter& ByteWriter::Text(const std::string& text) { return Raw(text.data(), text.size()); }

Bytes ContainerHeader(const HeaderFields& fields) {
  ByteWriter w;
  // Five text bytes and three single bytes fill 8, the two U32s reach 16, the description 48, the
  // zero U64 56 and TopLength 64.
  w.Text("Oklan").U8(0x1A).U8(0).U8(0).U32(fields.FileId).U32(fields.Reserved);
  Bytes description(32, 0);
  // At most 31 bytes are copied, so the 32-byte field keeps a zero at its end and longer
  // descriptions are cut.
  std::memcpy(description.data(), fields.Description.data(), fields.Description.size() < 31 ? fields.Description.size() : 31);
  w.Raw(description).U64(0).U64(fields.TopLength);
  return w.Get();
}

Bytes RecordWithLength(const std::string& id, std::uint64_t length, const Bytes& contents) {
  ByteWriter w;
  char padded[8] = {};
  std::memcpy(padded, id.data(), id.size() < 8 ? id.size() : 8);
  // The length is written apart from the contents, which lets RecordWithLength store one that does
  // not match them.
  w.Raw(padded, 8).U64(length).Raw(contents);
  return w.Get();
}

Bytes Record(const std::string& id, const Bytes& contents) { return RecordWithLength(id, contents.size(), contents); }

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

FixtureEntry FixtureEntry::File(const std::string& name, const Bytes& data) {
  FixtureEntry e;
  e.Name = name;
  e.Data = data;
  return e;
}

FixtureEntry FixtureEntry::Dir(const std::string& name, const std::vector<FixtureEntry>& children) {
  FixtureEntry e;
  e.Name = name;
  e.Directory = true;
  e.Children = children;
  return e;
}

Bytes DirectoryContents(const std::vector<FixtureEntry>& entries, const std::vector<std::uint64_t>& offsets) {
  ByteWriter w;
  w.U32(std::uint32_t(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    // The Directory and UTF8Name bits are added to whatever ExtraAttribute already holds.
    std::uint32_t attribute = e.ExtraAttribute | (e.Directory ? 0x10u : 0u) | (e.UTF8Name ? 0x01000000u : 0u);
    std::uint64_t length = e.HasLength ? e.Length : (e.Directory ? 0 : e.Data.size());
    // An entry without an offset gets 0, so the table's size never depends on the offsets.
    w.U64(length).U32(attribute).U32(e.EncodeType).U64(i < offsets.size() ? offsets[i] : 0).Raw(e.Time, 8);
    w.U32(std::uint32_t(e.Extra.size())).Raw(e.Extra);
    if (e.NoName) {
      w.U32(0);
    } else {
      // The stored length counts the terminating zero: "ab" is stored as 3, a, b, 0.
      w.U32(std::uint32_t(e.Name.size() + 1)).Text(e.Name).U8(0);
    }
  }
  return w.Get();
}

namespace {

Bytes EntryRecord(const FixtureEntry& e) {
  if (!e.Directory) return Record("filedata", e.Data);
  if (e.OmitDirEntry) {
    // The level's entry records without the directory record in front.
    std::vector<Bytes> children;
    for (const FixtureEntry& child : e.Children) children.push_back(EntryRecord(child));
    return Record("filedata", Concat(children));
  }
  return Record("filedata", Level(e.Children));
}

}  // namespace

// Offsets count from the level's first byte, after the 16-byte head and table of "DirEntry": one
// file named a with no extra bytes gives a 46-byte table, so its record starts at 62.
Bytes Level(const std::vector<FixtureEntry>& entries) {
  // The directory's size does not depend on the offsets' values.
  std::uint64_t offset = 16 + DirectoryContents(entries, {}).size();
  std::vector<Bytes> records;
  std::vector<std::uint64_t> offsets;
  for (const FixtureEntry& e : entries) {
    if (e.RecordOf >= 0) {
      // RecordOf must name an earlier index, since at() throws when that offset is not known yet;
      // such an entry adds no record and does not move offset.
      offsets.push_back(offsets.at(std::size_t(e.RecordOf)));
      continue;
    }
    records.push_back(EntryRecord(e));
    offsets.push_back(offset);
    offset += records.back().size();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Applied after the loop, so records stay where they were written and RecordOf copies the
    // computed offsets, not the overrides.
    if (entries[i].HasOffset) offsets[i] = entries[i].Offset;
  }
  Bytes out = Record("DirEntry", DirectoryContents(entries, offsets));
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes Archive(const std::vector<FixtureEntry>& entries) {
  Bytes level = Level(entries);
  HeaderFields fields;
  fields.TopLength = level.size();
  return Concat({ContainerHeader(fields), level});
}

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    // A linear congruential step whose bits 16 to 23 are kept: seed 1 gives x = 1103527590 and a
    // first byte of 198.
    x = x * 1103515245u + 12345u;
    out[i] = std::uint8_t(x >> 16);
  }
  return out;
}

}  // namespace kura::test

#include "files/memory_file.h"
#include "platform/debug_output.h"

namespace kura::test {

std::unique_ptr<EMemoryFile> MemoryFile(const Bytes& bytes) {
  std::unique_ptr<EMemoryFile> file(new EMemoryFile);
  // Create sizes the file, Write fills it, and Seek(0, 0) puts the position back at the start.
  file->Create(std::uint32_t(bytes.size()));
  if (!bytes.empty()) file->Write(bytes.data(), std::uint32_t(bytes.size()));
  file->Seek(0, 0);
  return file;
}

Bytes FileContents(OSLFileObject& file) {
  Bytes out(file.GetLength());
  file.Seek(0, 0);
  // Shrunk to what Read returned, so a short read shows as a shorter result.
  if (!out.empty()) out.resize(file.Read(out.data(), std::uint32_t(out.size())));
  return out;
}

TraceCapture::TraceCapture() { platform::SetDebugOutputHook(&TraceCapture::Hook, this); }

// Clears the hook unconditionally, so an inner capture ending also stops an outer one.
TraceCapture::~TraceCapture() { platform::SetDebugOutputHook(nullptr, nullptr); }

void TraceCapture::Hook(const char* text, void* context) { static_cast<TraceCapture*>(context)->Captured += text; }

}  // namespace kura::test
