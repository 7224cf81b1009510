// The record container: a 64-byte header followed by a tree of records, each
// an 8-byte id, a 64-bit length and that many content bytes. ERCFile sits on
// any other file object and behaves as a file holding exactly the contents of
// its current record.
#pragma once

#include <cstdint>
#include <memory>

#include "files/file_object.h"

constexpr std::uint32_t ERCFileHeaderSize = 64;
constexpr std::uint32_t ERCRecordHeaderSize = 16;
constexpr std::uint32_t ERCRecordIdSize = 8;
// A record length with every bit set: the record runs to the end of the file.
constexpr std::uint64_t ERCLengthToEndOfFile = ~std::uint64_t(0);

constexpr std::uint32_t ArchiveFileId = 0x02000400;

// The container header, kept as its 64 stored bytes. The description field
// is 48 bytes wide on writing (it runs into the top-level record header,
// which Close overwrites), 32 bytes on reading.
struct ERCFileHeader {
  static constexpr std::uint32_t MagicOffset = 0;
  static constexpr std::uint32_t FileIdOffset = 8;
  static constexpr std::uint32_t ReservedOffset = 12;
  static constexpr std::uint32_t DescriptionOffset = 16;
  static constexpr std::uint32_t TopRecordOffset = 48;
  static constexpr std::uint32_t MagicSize = 8;
  static constexpr std::uint32_t MaxDescriptionBytes = 41;

  std::uint8_t Bytes[ERCFileHeaderSize];

  std::uint32_t GetFileId() const;
  std::uint32_t GetReserved() const;
  bool HasMagic() const;
};

// Fills a header: magic, file id, reserved word 0 and the description (the
// table text for the id when `description` is null).
void SetFileHeader(ERCFileHeader* header, std::uint32_t fileId, const char* description);

// The description SetFileHeader uses for `fileId` when none is given.
const char* ERCDefaultDescription(std::uint32_t fileId);

// One open nesting level of the record stack.
struct ERCRecordNode {
  std::unique_ptr<ERCRecordNode> Parent;  // the enclosing record; null at the top
  std::int32_t Writing = 0;              // 1: created by this object for writing
  std::uint64_t Start = 0;               // absolute position of the first content byte
  std::uint8_t Id[ERCRecordIdSize] = {};
  std::uint64_t Length = 0;              // content length (writing: largest extent so far)

  bool HasId(const char* id) const;
};

class ERCFile : public OSLFileObject {
  OSL_DECLARE_CLASS()

public:
  ERCFile() = default;
  ~ERCFile() override;
  ERCFile(const ERCFile&) = delete;
  ERCFile& operator=(const ERCFile&) = delete;

  // With a header and a file opened with modeCreate: starts a new container.
  // Otherwise opens an existing one. 0 on success, 1 on failure.
  int Open(OSLFileObject* file, const ERCFileHeader* header);
  // Ends the container, writing every open record's final length in write
  // mode. Safe when closed.
  void Close();

  OSLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, int origin) override;
  std::uint32_t GetPosition() override;
  int SetEndOfFile() override;
  std::uint64_t GetLargeLength() override;
  std::uint64_t SeekLarge(std::int64_t offset, int origin) override;
  std::uint64_t GetLargePosition() override;
  // Bounded by the current record, like Read; the file below does the copy.
  std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) override;

  // Enters the record with the 8-byte `id` (skipping siblings before it), or
  // the record at the current position when `id` is null. Writing: creates a
  // record with that id. 0 on success, 1 on failure.
  virtual int DescendRecord(const char* id);
  // Leaves the current record (writing its final length in write mode) and
  // positions after it. Always 0.
  virtual int AscendRecord();

  bool IsOpen() const { return File != nullptr; }
  bool IsWriteMode() const;
  const ERCFileHeader& GetHeader() const { return Header; }
  const ERCRecordNode* GetCurrentRecord() const { return CurrentRecord.get(); }
  // True once a record header could not be written in full: the container
  // on disk is then not what was written.
  bool HasWriteFailed() const { return WriteFailed; }

protected:
  OSLFileObject* GetFile() const { return File; }
  // Position inside the current record (file position - Start).
  std::uint64_t RecordPosition() const;

  void NoteWriteFailure() { WriteFailed = true; }
  // The attribute word of the file-object base (copied from the file at Open).
  void SetAttributeWord(std::uint32_t attributes);

private:
  void PushNode(std::int32_t writing, const std::uint8_t* id, std::uint64_t start, std::uint64_t length);
  int DescendForWriting(const char* id);
  int DescendForReading(const char* id);
  bool ReadRecordHeader(std::uint8_t* id, std::uint64_t* length);
  std::uint32_t LimitToRecord(std::uint32_t count) const;

  OSLFileObject* File = nullptr;            // not owned
  std::unique_ptr<OSLFileObject> OwnedFile;  // set only in a Duplicate copy
  std::unique_ptr<ERCRecordNode> CurrentRecord;
  ERCFileHeader Header = {};
  bool WriteFailed = false;
};
