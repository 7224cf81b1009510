// Byte-level builders of record containers and archives for tests. They
// write the format directly, independent of the library's writer, so that
// readers can be tested on layouts the writer never produces: names out of
// order or in mixed case, missing records, truncated directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kura::test {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian numbers and raw bytes.
class ByteWriter {
public:
  ByteWriter& U8(std::uint8_t v);
  ByteWriter& U16(std::uint16_t v);
  ByteWriter& U32(std::uint32_t v);
  ByteWriter& U64(std::uint64_t v);
  ByteWriter& Raw(const void* data, std::size_t size);
  ByteWriter& Raw(const Bytes& data);
  ByteWriter& Text(const std::string& text);  // the bytes, no terminator
  const Bytes& Get() const { return Out; }

private:
  Bytes Out;
};

// A 64-byte container header. `topLength` fills bytes 56-63.
struct HeaderFields {
  std::uint32_t FileId = 0x02000400;
  std::uint32_t Reserved = 0;
  std::string Description = "EKURA-Archive file";
  std::uint64_t TopLength = 0;
};
Bytes ContainerHeader(const HeaderFields& fields = {});

// One record: 8-byte id (padded with zeros), length, contents. `length`
// defaults to the contents' size.
Bytes Record(const std::string& id, const Bytes& contents);
Bytes RecordWithLength(const std::string& id, std::uint64_t length, const Bytes& contents);

Bytes Concat(const std::vector<Bytes>& parts);

// One entry of a fixture directory level, stored in the given order.
struct FixtureEntry {
  std::string Name;           // stored bytes of the name (no terminator)
  bool Directory = false;
  Bytes Data;                 // a file's record contents
  std::vector<FixtureEntry> Children;  // a directory's entries
  std::uint32_t EncodeType = 0;
  std::uint32_t ExtraAttribute = 0;    // more attribute bits
  bool UTF8Name = true;                // set AttributeUTF8Name
  bool NoName = false;                 // store name length 0
  bool OmitDirEntry = false;           // a directory record without "DirEntry"
  Bytes Extra;
  bool HasLength = false;              // store `Length` instead of the data size
  std::uint64_t Length = 0;
  // Points at the record of the level's entry with this index (stored
  // order) and has no record of its own: two entries sharing one record.
  int RecordOf = -1;
  // Stored as the offset instead of where the entry's record is (which is
  // still written, unless RecordOf says otherwise).
  bool HasOffset = false;
  std::uint64_t Offset = 0;
  std::uint8_t Time[8] = {0, 0, 0, 0, 1, 1, 0xD0, 0x07};  // 2000-01-01

  static FixtureEntry File(const std::string& name, const Bytes& data);
  static FixtureEntry Dir(const std::string& name, const std::vector<FixtureEntry>& children);
};

// The contents of a "DirEntry" record for `entries`, whose records start at
// `firstOffset` from the level's first content byte, in order.
Bytes DirectoryContents(const std::vector<FixtureEntry>& entries, const std::vector<std::uint64_t>& offsets);

// One level: its "DirEntry" record followed by one "filedata" record per
// entry, offsets pointing at them.
Bytes Level(const std::vector<FixtureEntry>& entries);

// A whole archive: header (top-level length in bytes 56-63) and root level.
Bytes Archive(const std::vector<FixtureEntry>& entries);

// Bytes of `n` counting values, for entry data.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1);

}  // namespace kura::test

#include <memory>

class EMemoryFile;
class OSLFileObject;

namespace kura::test {

// A memory file holding `bytes`, positioned at 0.
std::unique_ptr<EMemoryFile> MemoryFile(const Bytes& bytes);
// Every byte of a file object, read from its start.
Bytes FileContents(OSLFileObject& file);

// Collects what the library sends to the debug output while it lives.
class TraceCapture {
public:
  TraceCapture();
  ~TraceCapture();
  const std::string& Text() const { return Captured; }

private:
  static void Hook(const char* text, void* context);
  std::string Captured;
};

}  // namespace kura::test
