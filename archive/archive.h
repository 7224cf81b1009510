// The archive file object: a record container whose records hold a tree of
// directories and files. An open archive always has a current directory;
// once a file entry is opened the archive itself reads (or writes) as that
// entry.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/record_file.h"
#include "core/ptr_array.h"
#include "core/string.h"

// Entry attribute bits.
constexpr std::uint32_t AttributeDirectory = 0x00000010;
constexpr std::uint32_t AttributeUTF8Name = 0x01000000;

// Encode types (how an entry's data is stored).
constexpr std::uint32_t EncodeRaw = 0x00000000;
constexpr std::uint32_t EncodeVUZERCode = 0x80000010;
constexpr std::uint32_t EncodeBshfCrypt = 0x40000000;
constexpr std::uint32_t EncodeVUZERCrypt = 0xC0000010;
constexpr std::uint32_t EncodeCrypt32 = 0x20000000;
constexpr std::uint32_t EncodeVUZERCrypt32 = 0xA0000010;
// Types with this bit carry a CRC-32 and a multiplier in 8 extra bytes.
constexpr std::uint32_t EncodeCRCCheckedBit = 0x20000000;
constexpr std::uint32_t EncodeCRCExtraLength = 8;

// The decoders' and encoders' buffer sizes in the entry chains.
constexpr std::uint32_t DecodeBufferSize = 65536;
constexpr std::uint32_t EncodeBufferSize = 16384;
// Piece size of an entry expanded into memory.
constexpr std::uint32_t LoadChunkSize = 16384;
// The older VUZER-I encoder's search: ring matches only.
constexpr std::uint32_t EntrySearchFlags = 1;

// Record ids of the archive layout.
constexpr char DirEntryRecordId[] = "DirEntry";
constexpr char FileDataRecordId[] = "filedata";

class EKURADecodeContext;
class EKURAEncodeContext;
class EMemoryFile;
class SOSLFileInterface;
class SKLVUZERDecodeContext;
namespace EKURA {
class SKLDecodeBitStream;
class SKLDecrypt32InputStream;
class SKLEncodeBitStream;
class SKLEncrypt32OutputStream;
class SKLVUZEREncodeContext;
}  // namespace EKURA
namespace ZededuZU {
class CRC32InputStream;
class CRC32OutputStream;
}  // namespace ZededuZU

// Frees a block of the runtime heap.
struct OSLHeapBlockDeleter {
  void operator()(void* block) const;
};

class EKURAArchive : public ERCFile {
  OSL_DECLARE_CLASS()

public:
  class EFileEntry;
  class EFileName;
  class EFileList;

  EKURAArchive();
  ~EKURAArchive() override;

  // With a null list (or a file without modeCreate): opens an existing
  // archive, its root directory current. With a list and a file opened with
  // modeCreate: creates an archive whose root holds copies of the list's
  // entries. 0 on success, 1 on failure.
  int Open(OSLFileObject* file, const EFileList* list);
  void Close();

  // Copies the current directory's entries into `list` (name order).
  // 1 when there is no current directory.
  int GetFileList(EFileList* list) const;
  // The entry of the current directory with that name (ASCII letters
  // matched without case), or null.
  EFileEntry* FindFile(const char* name) const;
  // Reading (null list): enters an existing subdirectory. Writing: creates
  // the subdirectory's level from `list`. On failure the previous directory
  // and position stay current.
  int DescendDirectory(const char* name, const EFileList* list);
  // Back to the parent level; 1 at the root.
  int AscendDirectory();

  // Opens a file entry of the current directory: reading, the archive then
  // reads as the entry; writing, its record is created and written through
  // Write until CloseFile. `password` (system ANSI code page, may be null)
  // serves the enciphered types. Reading an encoded entry with `streamed`
  // 0 expands it whole into memory here and verifies its check; otherwise
  // it is expanded while it is read. 0 on success, 1 on failure, or the
  // nonzero OnProgress result that stopped a load into memory.
  int OpenFile(const char* name, const char* password, int streamed);
  // 1 when a streamed encoded entry's check does not match (an entry not
  // read to its end included) or an encoded entry could not be finished
  // while writing; else 0.
  int CloseFile();
  bool HasOpenEntry() const { return OpenEntry != nullptr; }
  const EFileList* GetCurrentDirectory() const { return CurrentDirectory.get(); }

  OSLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, int origin) override;
  std::uint32_t GetPosition() override;
  std::uint64_t GetLargeLength() override;
  std::uint64_t SeekLarge(std::int64_t offset, int origin) override;
  std::uint64_t GetLargePosition() override;
  // A stored entry being read is copied by the file below (in the system
  // where it can); anything else goes through Read.
  std::uint64_t CopyTo(OSLFileObject& target, std::uint64_t count, void* buffer, std::uint32_t bufferSize) override;
  // A container copy giving the stored contents of the named entry's record.
  OSLFileObject* OpenRelativeFile(const char16_t* name, std::uint32_t flags) override;

  // Progress of a load (bytes done, total); a nonzero result stops it.
  virtual int OnProgress(std::uint64_t done, std::uint64_t total);

protected:
  int ReadDirectory();
  int WriteDirectory();

private:
  int OpenForReading(OSLFileObject* file);
  int OpenForCreating(OSLFileObject* file, const EFileList* list);
  int DescendForReading(EFileEntry* entry);
  int DescendForWriting(EFileEntry* entry, const char* name, const EFileList* list);
  int OpenEntryForReading(EFileEntry* entry, const char* password, int streamed);
  int OpenEntryForWriting(EFileEntry* entry, const char* password);
  bool AtRoot() const;
  bool EntryIsBeingRead() const;
  int CloseWrittenEntry();

  // Entry chains (archive_read_chain.cpp, archive_write_chain.cpp).
  bool HasReadChain() const;
  bool HasWriteChain() const;
  bool BuildReadChain(const EFileEntry& entry, const char* password);
  bool BuildContextReadChain(std::uint32_t encodeType, const char* password);
  bool BuildWordCipherReadChain(const EFileEntry& entry, const char* password);
  std::uint32_t ReadChain(void* buffer, std::uint32_t count);
  std::uint32_t ReadStreamed(void* buffer, std::uint32_t count);
  int LoadIntoMemory(const EFileEntry& entry);
  int VerifyReadChain(const EFileEntry& entry);
  bool FinishReadChain(const EFileEntry& entry);
  void DestroyReadChain();
  bool BuildWriteChain(EFileEntry& entry, const char* password);
  bool BuildWordCipherWriteChain(EFileEntry& entry, const char* password);
  std::uint32_t WriteChain(const void* bytes, std::uint32_t count);
  bool FinishWriteChain(EFileEntry& entry);
  void DestroyWriteChain();
  void ResetCheck();
  void FoldIntoCheck(const void* bytes, std::uint32_t count);

  std::unique_ptr<EFileList> CurrentDirectory;  // owns its Parent levels
  EFileEntry* OpenEntry = nullptr;               // owned by the current directory

  // Read chains: streamed contexts, or the whole entry in memory.
  std::unique_ptr<EKURADecodeContext> VUZERContext;
  std::unique_ptr<EKURADecodeContext> CipherContext;  // vuzer_crypt: the lower one
  std::unique_ptr<EMemoryFile> MemoryCopy;
  // The word-cipher read chain, first object first.
  std::unique_ptr<SOSLFileInterface> SourceInterface;
  std::unique_ptr<EKURA::SKLDecrypt32InputStream> DecryptStream;
  std::unique_ptr<EKURA::SKLDecodeBitStream> BitStream;
  std::unique_ptr<SKLVUZERDecodeContext> SKLContext;
  std::unique_ptr<ZededuZU::CRC32InputStream> CRCStream;

  // Write chains.
  std::unique_ptr<EKURAEncodeContext> VUZEREncoder;
  std::unique_ptr<EKURAEncodeContext> CipherEncoder;
  // The word-cipher write chain, last object first.
  std::unique_ptr<SOSLFileInterface> SinkInterface;
  std::unique_ptr<EKURA::SKLEncrypt32OutputStream> EncryptStream;
  std::unique_ptr<EKURA::SKLEncodeBitStream> EncodeBitStream;
  std::unique_ptr<EKURA::SKLVUZEREncodeContext> SKLEncoder;
  std::unique_ptr<ZededuZU::CRC32OutputStream> CRCOutStream;

  std::uint64_t ExpandedPosition = 0;
  std::uint8_t CheckBytes[4] = {};
  std::uint32_t CheckIndex = 0;
};

// Whether entries of this encode type are enciphered with a password.
bool ekuraIsEncipheredType(std::uint32_t encodeType);
// Whether this is one of the six encode types the archive reads and writes.
bool ekuraIsKnownEncodeType(std::uint32_t encodeType);

// One directory entry in memory.
class EKURAArchive::EFileEntry {
public:
  std::uint64_t Length = 0;       // expanded size
  std::uint32_t Attribute = 0;
  std::uint32_t EncodeType = 0;
  std::uint64_t Offset = 0;       // record offset from the level's first content byte
  std::uint8_t FileTime[8] = {};  // second, minute, hour, weekday, day, month, year (16)
  std::uint32_t ExtraLength = 0;
  std::unique_ptr<std::uint8_t[], OSLHeapBlockDeleter> ExtraData;
  std::uint32_t NameLength = 0;   // bytes of Name with its terminating zero; 0: none
  std::unique_ptr<char[], OSLHeapBlockDeleter> Name;  // system ANSI code page

  // The name, "" when there is none.
  const char* GetName() const { return Name ? Name.get() : ""; }
  bool IsDirectory() const { return (Attribute & AttributeDirectory) != 0; }
  // A damaged offset past 2^63 would turn negative as a seek and land near
  // the level's start; it lies behind every level and finds no record.
  bool HasSeekableOffset() const { return Offset <= static_cast<std::uint64_t>(INT64_MAX); }
  // Takes a copy of `bytes` as the name (`length` bytes, a zero is added).
  bool SetName(const char* bytes, std::uint32_t length);
  bool SetExtraData(const std::uint8_t* bytes, std::uint32_t length);
  // A copy with its own extra data and name; null when memory runs out.
  std::unique_ptr<EFileEntry> Clone() const;
};

// One item of a directory list: the entry's name, owning the entry.
class EKURAArchive::EFileName : public EString {
  OSL_DECLARE_CLASS()

public:
  EFileName(const char* name, std::unique_ptr<EFileEntry> entry);
  ~EFileName() override;

  std::unique_ptr<EFileEntry> Entry;
};

// One directory level: items in ascending name order (CompareNoCase).
class EKURAArchive::EFileList : public EOwningPtrArray<EKURAArchive::EFileName> {
public:
  EFileList() = default;
  ~EFileList() override;

  // Where `name` goes: the binary search of the format. `*found` (when
  // given) tells whether the item at the result has an equal name.
  std::uint32_t FindPosition(const char* name, bool* found) const;
  // Puts an item in name order; the fast path appends when the last item
  // does not sort after the name. Takes ownership; false without memory.
  bool InsertSorted(const char* name, std::unique_ptr<EFileEntry> entry);
  // Adds copies of `source`'s entries, replacing the entries of items with
  // the same name.
  bool MergeFrom(const EFileList& source);
  // Adds an entry (a copy is made) in name order, as GetFileList does.
  bool AddEntry(const EFileEntry& entry);

  EString Name;                     // the level's own name (empty at the root)
  std::unique_ptr<EFileList> Parent;  // the enclosing level (archive's stack only)
  std::int32_t Writing = 0;
};
