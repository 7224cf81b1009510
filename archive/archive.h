// The archive file object: a record container whose records hold a tree of
// directories and files. An open archive always has a current directory;
// once a file entry is opened the archive itself reads (or writes) as that
// entry, through the entry's stream (entry_stream.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "archive/encode_type.h"
#include "archive/pass_phrase.h"
#include "archive/record_file.h"
#include "core/ptr_array.h"
#include "core/status.h"
#include "core/string.h"

// Entry attribute bits.
constexpr std::uint32_t AttributeDirectory = 0x00000010;
constexpr std::uint32_t AttributeUTF8Name = 0x01000000;

// Record ids of the archive layout.
constexpr char DirEntryRecordId[] = "DirEntry";
constexpr char FileDataRecordId[] = "filedata";

class EntryRecord;
class EntryStream;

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
  // The current directory itself, null while closed. A level stays where
  // it is while it is on the directory stack: it may be walked while the
  // archive descends into its subdirectories and ascends back to it, up to
  // the AscendDirectory that leaves it, Close or the next Open.
  const EFileList* GetCurrentDirectory() const { return Directories.GetCurrent(); }
  // The entry of the current directory with that name (ASCII letters
  // matched without case), or null.
  EFileEntry* FindFile(const char* name) const;
  // Reading (null list): enters an existing subdirectory. Writing: creates
  // the subdirectory's level from `list`. On failure the previous directory
  // and position stay current.
  int DescendDirectory(const char* name, const EFileList* list);
  // Reading: enters the subdirectory `entry`, an entry of the current
  // directory (an item of GetCurrentDirectory, or a copy of one), without
  // searching for it. On failure the previous directory and position stay
  // current; NotFound when its record is not where the entry says,
  // Damaged when the record holds no readable directory or is not the
  // entry's own (shared with another entry, or overlapping one), InvalidArgument
  // for a file entry or a level being written.
  Status DescendInto(const EFileEntry& entry);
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
  // OpenFile for `entry`, an entry of the current directory (an item of
  // GetCurrentDirectory, or a copy of one), without searching for it; in
  // a level being written, the level's own entry of that name is opened.
  // Why it failed: NotFound (no such entry, or its record is not where the
  // entry says), InvalidArgument (a directory), Unsupported (an unknown
  // encode type), Damaged (a record not the entry's own: shared with
  // another entry or overlapping one; a raw entry whose record holds more
  // than its length; a word-cipher entry without its extra bytes; a
  // wrong password or damaged code, found while expanding into memory),
  // LimitExceeded (4 GiB or more into memory), Cancelled (OnProgress
  // stopped the load), OutOfMemory. The pass phrase may also be the
  // password of OpenFile.
  Status OpenEntry(const EFileEntry& entry, const PassPhrase& passPhrase, int streamed);
  // 1 when a streamed encoded entry's check does not match (an entry not
  // read to its end included) or an encoded entry could not be finished
  // while writing; else 0.
  int CloseFile();
  // CloseFile, saying why it failed: Damaged (a check that does not match,
  // an entry not read to its end), IoError (an entry whose last bytes the
  // record did not take).
  Status CloseEntry();
  bool HasOpenEntry() const { return Stream != nullptr; }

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
  // Reads the directory record at the current position of the current
  // record and makes its level current. 0 / 1.
  int ReadDirectory();
  // Writes the current level's directory record at the current position.
  // 0 / 1.
  int WriteDirectory();

private:
  // The open directory levels, the current one on top; each level owns
  // the one it was entered from (its Parent), so a level keeps its address
  // for as long as it is on the stack.
  class DirectoryStack {
  public:
    DirectoryStack();
    ~DirectoryStack();
    DirectoryStack(const DirectoryStack&) = delete;
    DirectoryStack& operator=(const DirectoryStack&) = delete;

    // The current level, or null.
    EFileList* GetCurrent() const { return Top.get(); }
    // Makes `level` current, above the current one.
    void Push(std::unique_ptr<EFileList> level);
    // Destroys the current level; the one below becomes current.
    void Pop();
    // Destroys every level.
    void Clear();
    // The entry of the current level with that name, or null.
    EFileEntry* Find(const char* name) const;

  private:
    std::unique_ptr<EFileList> Top;
  };

  // The two halves of Open; 0 / 1.
  int OpenForReading(OSLFileObject* file);
  int OpenForCreating(OSLFileObject* file, const EFileList* list);
  // ReadDirectory and WriteDirectory, saying why they failed.
  Status ReadLevel();
  Status WriteLevel();
  // Starts the record of the subdirectory `entry` of a level being written
  // and makes its level, filled from `list`, current.
  Status DescendForWriting(EFileEntry& entry, const char* name, const EFileList* list);
  // Whether the entry of the current level being read has a record of its
  // own: behind the level's directory record, at an offset no other entry
  // of the level has, clear of the record before it. Damaged if not.
  Status CheckRecordStart(const EFileEntry& entry);
  // With the entry's record entered: whether it ends before the next
  // entry's record starts. Damaged if not.
  Status CheckRecordEnd(const EFileEntry& entry) const;
  // Enters the entry's record and opens its reading stream; `*stopValue`
  // takes the OnProgress result that stopped a load into memory.
  Status OpenEntryForReading(const EFileEntry& entry, const PassPhrase& passPhrase, bool streamed, int* stopValue);
  // Starts the entry's record and opens its writing stream.
  Status OpenEntryForWriting(EFileEntry& entry, const PassPhrase& passPhrase);
  // The open entry's record, as its stream reaches it.
  EntryRecord CurrentEntryRecord();
  // Whether the current record is the container's top level.
  bool AtRoot() const;

  DirectoryStack Directories;
  std::unique_ptr<EntryStream> Stream;  // the open entry's; null when none
};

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
  // Whether Name is the name as stored: reading sets it; a name given in
  // memory is taken as it is. A name that is not must name no file.
  archive_name::NameConversion NameRead = archive_name::NameConversion::Exact;
  // The stored bytes of a name that Name is not (NameRead not Exact), so
  // that a refusal can show it as stored; else empty.
  std::string StoredName;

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
  // Fills an empty list with `items`, given in the order they are stored,
  // in exactly the order InsertSorted one item after the other gives
  // (equal names included), in n log n whatever the stored order. Takes
  // ownership; false without memory or when the list is not empty.
  bool InsertAllSorted(std::vector<std::unique_ptr<EFileName>> items);
  // Adds copies of `source`'s entries, replacing the entries of items with
  // the same name.
  bool MergeFrom(const EFileList& source);
  // Adds an entry (a copy is made) in name order, as GetFileList does.
  bool AddEntry(const EFileEntry& entry);
  // Whether item `index` stands in a GetFileList copy of this level: it
  // has an entry, and no later item with an entry has an equal name (the
  // copy keeps one item per name, with the last entry of that name). A
  // walk of the level itself that skips the other items meets the entries
  // of the copy, in the same order.
  bool IsListed(std::uint32_t index) const;

  // Reading: where the entries' records may start (the end of the level's
  // directory record), and the entries' offsets in ascending order. Every
  // entry has a record of its own: shared ones would expand the same bytes
  // many times over in a walk, and overlapping ones give one entry's bytes
  // as another's.
  std::uint64_t RecordsStart = 0;
  std::vector<std::uint64_t> RecordOffsets;

  EString Name;                     // the level's own name (empty at the root)
  std::unique_ptr<EFileList> Parent;  // the enclosing level (archive's stack only)
  std::int32_t Writing = 0;
};
