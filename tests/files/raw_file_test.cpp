/*
 * Exercises ERawFile against real files in a fresh ScratchDirectory per test: opening under read,
 * write, create and share flags, seeking, reading and writing, duplication, opening files beside
 * an open one, creating new or unnamed files and naming or moving them into place, and copying
 * into a disk file from other file objects. Calls that open, create, name, move or cut a file
 * report 0 on success and 1 on failure, while Read, Write, Seek and the length calls report counts
 * or positions, and 0 when nothing is open. WriteBytes and ReadBytes set up and check contents
 * outside the object, so each expectation sees what really reached the disk.
 */
#include "files/raw_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "files/scratch_directory.h"

namespace {

using kura::test::ReadBytes;
using kura::test::ScratchDirectory;
using kura::test::WriteBytes;

// Byte i holds i modulo 256, so a byte read back tells the offset it came from; for example byte
// 150 is 150, which later checks on positions rely on.
std::vector<unsigned char> Counting(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}

TEST(RawFileOpen, RejectsBadPathsAndMissingFiles) {
  ScratchDirectory dir;
  const std::string missing = dir / "missing.bin";
  const std::string inMissingDir = dir / "no-such-dir/file.bin";
  struct Case {
    const char* what;
    const char* path;
    std::uint32_t flags;
  } cases[] = {
      {"null path", nullptr, modeRead},
      {"empty path", "", modeRead | modeCreate | modeWrite},
      {"missing file without modeCreate", missing.c_str(), modeRead},
      {"missing file for writing without modeCreate", missing.c_str(), modeRead | modeWrite},
      {"missing directory even with modeCreate", inMissingDir.c_str(), modeCreate | modeWrite},
      {"a directory", dir.path().c_str(), modeRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERawFile file;
    // Every case must fail with 1 and leave the object closed, so the following Read of a closed
    // file reports 0.
    EXPECT_EQ(file.Open(c.path, c.flags), 1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(nullptr, 0), 0u);
  }
  // None of the refused opens may have created the missing file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(RawFileOpen, AttributeWordFollowsTheLastOpen) {
  ScratchDirectory dir;
  WriteBytes(dir / "a.bin", Counting(10));
  ERawFile file;
  // 0x100 is not one of the named flags; the attribute word keeps it unchanged.
  ASSERT_EQ(file.Open((dir / "a.bin").c_str(), modeRead | shareRead | 0x100), 0);
  EXPECT_EQ(file.GetAttributes(), modeRead | shareRead | 0x100u);  // unknown bits are kept
  // Early rejections leave the word; a refusal by the system clears it.
  EXPECT_EQ(file.Open("", modeRead), 1);
  EXPECT_EQ(file.GetAttributes(), modeRead | shareRead | 0x100u);
  EXPECT_FALSE(file.IsOpen());
  // This path does reach the system, and its refusal resets the attribute word to 0.
  EXPECT_EQ(file.Open((dir / "missing").c_str(), modeRead), 1);
  EXPECT_EQ(file.GetAttributes(), 0u);
}

TEST(RawFileOpen, CreateTruncatesAndFillsTheFullPath) {
  ScratchDirectory dir;
  const std::string path = dir / "existing.bin";
  WriteBytes(path, Counting(100));
  ERawFile file;
  // modeCreate on an existing 100-byte file cuts it to 0 bytes, so both the length and the end
  // position are 0.
  ASSERT_EQ(file.Open(path.c_str(), modeCreate | modeWrite), 0);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.Seek(0, seekEnd), 0u);
  // The full path must equal the canonical one, that is absolute with links resolved, and its
  // stored length must match the string's length.
  const std::string full = std::filesystem::canonical(path).string();
  EXPECT_STREQ(file.GetFullPath().GetBuffer(), full.c_str());
  EXPECT_EQ(file.GetFullPath().GetLength(), full.size());
  // GetFileName gives the part after the last separator of the full path.
  EXPECT_STREQ(file.GetFileName(), "existing.bin");

  EXPECT_EQ(file.Write("hello", 5), 5u);
  EXPECT_EQ(file.GetLength(), 5u);
  file.Close();
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
}

// modeCreate truncates whatever the access asked for; without modeWrite the
// file is then readable only.
TEST(RawFileOpen, CreateForReadingTruncatesAndOnlyReads) {
  ScratchDirectory dir;
  const std::string existing = dir / "existing.bin";
  const std::string fresh = dir / "fresh.bin";
  WriteBytes(existing, Counting(100));
  for (const std::string& path : {existing, fresh}) {
    SCOPED_TRACE(path);
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), modeCreate | modeRead | shareWrite), 0);
    EXPECT_EQ(file.GetLength(), 0u);
    // The file was created, but without modeWrite a write stores nothing and reports 0.
    EXPECT_EQ(file.Write("x", 1), 0u);
    // What another writer puts there can be read.
    ERawFile writer;
    // The writer shares read because the first open reads, and the first open shares write, so
    // this second open is allowed.
    ASSERT_EQ(writer.Open(path.c_str(), modeWrite | shareRead | shareWrite), 0);
    ASSERT_EQ(writer.Write("abc", 3), 3u);
    char bytes[4] = {};
    // The failed write left the position at 0, so the read sees all three bytes the writer put
    // there; 4 were asked and 3 came back, and bytes[3] stays 0, which ends the string for STREQ.
    EXPECT_EQ(file.Read(bytes, 4), 3u);
    EXPECT_STREQ(bytes, "abc");
  }
}

// Five directories of 60 characters each add 61 characters per level, 305 in all, so the full path
// passes 300 characters and must still come back whole.
TEST(RawFileOpen, FullPathLongerThanTheFirstBuffer) {
  ScratchDirectory dir;
  std::string deep = dir.path();
  for (int i = 0; i < 5; ++i) {
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directory(deep);
  }
  const std::string path = deep + "/f.bin";
  ASSERT_GT(path.size(), 300u);
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), modeCreate | modeWrite), 0);
  EXPECT_EQ(std::string(file.GetFullPath().GetBuffer()), std::filesystem::canonical(path).string());
  EXPECT_STREQ(file.GetFileName(), "f.bin");
}

// Windows rule: an open succeeds only when every open of the file shares
// the new open's access, and the new open shares theirs.
TEST(RawFileOpen, SharingConflictsBehaveAsOnWindows) {
  // Tracing two rows: with modeRead|shareRead first and modeRead second, the second reads, which
  // the first shares, but the first reads and the second does not share read, so it is refused;
  // with modeWrite|shareRead first and modeRead|shareWrite second, each shares what the other
  // does, so it opens.
  struct Case {
    std::uint32_t first, second;
    bool secondOpens;
  } cases[] = {
      {modeRead, modeRead | modeWrite, false},
      {modeRead, modeWrite, false},
      {modeRead, modeRead, false},
      {modeRead | shareRead, modeRead, false},  // the second does not share the first's read
      {modeRead | shareRead, modeRead | shareRead, true},
      {modeRead | shareRead, modeWrite | shareRead, false},
      {modeRead | shareRead | shareWrite, modeRead | modeWrite | shareRead, true},
      {modeRead | shareRead | shareWrite, modeRead | modeWrite, false},
      {modeCreate | modeWrite, modeRead | shareRead | shareWrite, false},
      {modeWrite | shareRead, modeRead | shareWrite, true},
      {modeRead | modeWrite | shareRead | shareWrite, modeRead | modeWrite | shareRead | shareWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "first 0x" << c.first << " second 0x" << c.second);
    // A new directory per case gives each case a fresh 16-byte file, even after an earlier case
    // truncated one.
    ScratchDirectory dir;
    const std::string path = dir / "shared.bin";
    WriteBytes(path, Counting(16));
    ERawFile first, second;
    ASSERT_EQ(first.Open(path.c_str(), c.first), 0);
    EXPECT_EQ(second.Open(path.c_str(), c.second), c.secondOpens ? 0 : 1);
    // A refused open must not have truncated or otherwise touched the file.
    if (!c.secondOpens && !(c.first & modeCreate)) {
      // Skipped when the first open used modeCreate, because that open already cut the file to 0
      // bytes.
      EXPECT_EQ(ReadBytes(path).size(), 16u);
    }
    first.Close();
    // Once the first open is closed the same flags succeed, which shows the refusal came only from
    // the conflict.
    EXPECT_EQ(second.Open(path.c_str(), c.second), 0) << "open again after the first closed";
  }
}

TEST(RawFileData, SeeksFromEachOrigin) {
  ScratchDirectory dir;
  const std::string path = dir / "seek.bin";
  WriteBytes(path, Counting(100));
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), modeRead), 0);
  // Tracing the steps on a 100-byte file: 10 from the start gives 10, 5 more gives 15, 10 back
  // from the end gives 90, and 150 from the start lands past the end without error.
  struct Step {
    std::int32_t offset;
    int origin;
    std::uint32_t position;
  } steps[] = {
      {10, seekBegin, 10}, {5, seekCurrent, 15}, {-10, seekEnd, 90}, {0, seekEnd, 100},
      {-5, seekCurrent, 95}, {-95, seekCurrent, 0}, {150, seekBegin, 150},  // past the end is allowed
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
    EXPECT_EQ(file.Seek(s.offset, s.origin), s.position);
    EXPECT_EQ(file.GetPosition(), s.position);
    EXPECT_EQ(file.GetLargePosition(), s.position);
  }
  // A move before the start fails: the result is 0 and the position stays.
  EXPECT_EQ(file.Seek(20, seekBegin), 20u);
  // From the end of 100, a move of 200 back would land at -100, so Seek reports 0 and the position
  // stays 20; a result of 0 also comes from a move to the start, so GetPosition is what tells the
  // two apart.
  EXPECT_EQ(file.Seek(-200, seekEnd), 0u);
  EXPECT_EQ(file.GetPosition(), 20u);
  EXPECT_EQ(file.SeekLarge(-1, seekBegin), 0u);

  unsigned char byte = 0;
  // The last byte sits at offset 99 and, from Counting, holds 99.
  EXPECT_EQ(file.Seek(-1, seekEnd), 99u);
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 99);
  EXPECT_EQ(file.Read(&byte, 1), 0u);  // at the end
  EXPECT_EQ(file.GetLargeLength(), 100u);
}

TEST(RawFileData, ReadAndWriteCountsAndEndOfFile) {
  ScratchDirectory dir;
  const std::string path = dir / "data.bin";
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), modeCreate | modeRead | modeWrite | shareRead | shareWrite), 0);
  const std::vector<unsigned char> data = Counting(200);
  EXPECT_EQ(file.Write(data.data(), 200), 200u);
  EXPECT_EQ(file.Seek(150, seekBegin), 150u);
  std::vector<unsigned char> buffer(100);
  // At 150 in a 200-byte file only 50 bytes remain, so a request for 100 returns 50, and the first
  // byte read is 150.
  EXPECT_EQ(file.Read(buffer.data(), 100), 50u);  // short at the end
  EXPECT_EQ(buffer[0], 150);
  EXPECT_EQ(file.Seek(3, seekBegin), 3u);
  // SetEndOfFile cuts the file at the current position, so seeking to 3 first leaves a length of
  // 3.
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 3u);

  ERawFile readOnly;
  ASSERT_EQ(readOnly.Open(path.c_str(), modeRead | shareRead | shareWrite), 0);
  EXPECT_EQ(readOnly.Write("x", 1), 0u);  // no write access
  // Without write access the cut fails with 1 and the length stays 3.
  EXPECT_EQ(readOnly.SetEndOfFile(), 1);
  EXPECT_EQ(readOnly.GetLength(), 3u);
}

// A file object that was never opened answers 0 from every count and position, 1 from SetEndOfFile
// and null from Duplicate.
TEST(RawFileData, ClosedFileReportsZeros) {
  ERawFile file;
  unsigned char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.Write(&byte, 1), 0u);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.Seek(5, seekBegin), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_EQ(file.SetEndOfFile(), 1);
  EXPECT_EQ(file.Duplicate(), nullptr);
  // Class name and kind checks work without an open file, and ERawFile counts as an OSLFileObject.
  EXPECT_STREQ(file.GetClassName(), "ERawFile");
  EXPECT_TRUE(file.IsKindOf(&OSLFileObject::ClassRecord));
}

// A readable file is duplicated by opening its path again: the copy has the same flags but its own
// position, starting at 0, while the original stays at 40.
TEST(RawFileDuplicate, ReadableFileIsReopenedWithItsOwnPosition) {
  ScratchDirectory dir;
  const std::string path = dir / "dup.bin";
  WriteBytes(path, Counting(64));
  ERawFile file;
  // No shareWrite: a reopen with the same flags must still be accepted.
  ASSERT_EQ(file.Open(path.c_str(), modeRead | shareRead), 0);
  // The copy's open asks for read and shares read, and the original does the same, so the sharing
  // check accepts it.
  ASSERT_EQ(file.Seek(40, seekBegin), 40u);
  std::unique_ptr<OSLFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetAttributes(), modeRead | shareRead);
  EXPECT_EQ(copy->GetPosition(), 0u);
  unsigned char byte = 0xFF;
  EXPECT_EQ(copy->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(file.GetPosition(), 40u);
  auto* raw = oslDynamicCast<ERawFile>(copy.get());
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw->GetFullPath().GetBuffer(), file.GetFullPath().GetBuffer());
  EXPECT_STREQ(raw->GetFileName(), "dup.bin");
  // Each object keeps its own full path, and GetFileName points into that object's copy, so the
  // two pointers differ even though the text is the same.
  EXPECT_NE(raw->GetFileName(), file.GetFileName());  // points into its own copy
}

// A write-only file is not opened again: the copy starts where the original stands, and a write
// through the copy moves the original's position too.
TEST(RawFileDuplicate, WriteOnlyFileSharesItsHandleAndPosition) {
  ScratchDirectory dir;
  const std::string path = dir / "dupw.bin";
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), modeCreate | modeWrite), 0);
  ASSERT_EQ(file.Write("abc", 3), 3u);
  std::unique_ptr<OSLFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 3u);
  EXPECT_EQ(copy->Write("de", 2), 2u);
  EXPECT_EQ(file.GetPosition(), 5u);
  // Both objects are closed before the disk is read, so all five bytes are counted.
  file.Close();
  copy.reset();
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e'}));
}

TEST(RawFileRelative, OpensBesideTheFile) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir / "sub");
  WriteBytes(dir / "sub/base.bin", Counting(4));
  WriteBytes(dir / "sub/other.bin", Counting(9));
  ERawFile base;
  ASSERT_EQ(base.Open((dir / "sub/base.bin").c_str(), modeRead | shareRead), 0);

  // The relative name is looked up in the directory of the open file, sub/, and not in the working
  // directory.
  std::unique_ptr<OSLFileObject> other(base.OpenRelativeFile(u"other.bin", modeRead | shareRead));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetLength(), 9u);

  // The flags go through to the open, so modeCreate makes the file beside base.bin.
  std::unique_ptr<OSLFileObject> created(base.OpenRelativeFile(u"new.bin", modeCreate | modeWrite));
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub/new.bin"));

  // A failed relative open returns null and, without modeCreate, leaves no file behind.
  EXPECT_EQ(base.OpenRelativeFile(u"absent.bin", modeRead), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub/absent.bin"));
}

}  // namespace

namespace {

TEST(RawFileCreateNew, CreatesOnlyWhatDoesNotExist) {
  ScratchDirectory dir;
  const std::string path = dir / "new.bin";
  ERawFile file;
  ASSERT_EQ(file.CreateNew(path.c_str()), 0);
  // CreateNew records its open as modeCreate | modeWrite in the attribute word.
  EXPECT_EQ(file.GetAttributes(), modeCreate | modeWrite);
  EXPECT_STREQ(file.GetFileName(), "new.bin");
  EXPECT_EQ(file.Write("abc", 3), 3u);
  EXPECT_EQ(file.GetPosition(), 3u);
  file.Close();
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'a', 'b', 'c'}));

  // An existing file is neither opened nor cut.
  ERawFile second;
  // CreateNew refuses a path that exists, and the existing file keeps its 3 bytes.
  EXPECT_EQ(second.CreateNew(path.c_str()), 1);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(ReadBytes(path).size(), 3u);
  const std::string inMissingDir = dir / "no-such-dir/file.bin";
  EXPECT_EQ(second.CreateNew(inMissingDir.c_str()), 1);
  EXPECT_EQ(second.CreateNew(""), 1);
  EXPECT_EQ(second.CreateNew(nullptr), 1);
}

// Names are sorted so comparisons do not depend on the order the directory is listed in.
std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A new file moved over a taken name and a free one while open: it keeps
// its data and position under the new name, and a move that fails leaves
// both names as they were.
TEST(RawFileMoveOver, ReplacesInOneStepWhileOpen) {
  // Run once with the target name free and once with it holding old content.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken name" : "free name");
    ScratchDirectory dir;
    if (taken) WriteBytes(dir / "f.bin", {'o', 'l', 'd'});
    ERawFile file;
    ASSERT_EQ(file.CreateNew(EWideString((dir / "stage.tmp").c_str())), 0);
    EXPECT_EQ(file.Write("new", 3), 3u);
    // MoveOver renames the open file onto the target in one step, replacing any file there; the
    // object then reports the new name and keeps its position of 3.
    ASSERT_EQ(file.MoveOver(EWideString((dir / "f.bin").c_str())), 0);
    EXPECT_STREQ(file.GetFileName(), "f.bin");
    EXPECT_EQ(file.GetPosition(), 3u);
    EXPECT_EQ(file.Write("!", 1), 1u);
    file.Close();
    // Only f.bin remains: the staging name is gone and any old f.bin was replaced, so the contents
    // are the 3 bytes plus the "!" written after the move.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(ReadBytes(dir / "f.bin"), (std::vector<unsigned char>{'n', 'e', 'w', '!'}));
  }

  ScratchDirectory dir;
  ERawFile file;
  ASSERT_EQ(file.CreateNew(EWideString((dir / "stage.tmp").c_str())), 0);
  // A target in a missing directory, an empty name, and a file that is not open all fail with 1.
  EXPECT_EQ(file.MoveOver(EWideString((dir / "no-such-dir/f.bin").c_str())), 1);
  EXPECT_EQ(file.MoveOver(EWideString()), 1);
  // After the failed moves the file still has its staging name, and it is the only entry in the
  // directory.
  EXPECT_STREQ(file.GetFileName(), "stage.tmp");
  file.Close();
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"stage.tmp"});
  ERawFile closed;
  EXPECT_EQ(closed.MoveOver(EWideString((dir / "f.bin").c_str())), 1);
}

// An unnamed file is invisible until named, whether or not its name is
// taken, and a file closed unnamed leaves nothing behind.
TEST(RawFileCreateUnnamed, IsSeenOnlyOnceNamedAndReplacesInOneStep) {
  // Each case lists the sorted directory entries expected once the file is closed, and the text
  // expected in f.bin, or null when f.bin must be absent.
  struct Case {
    const char* what;
    bool targetExists;
    bool name;
    std::vector<std::string> listingAfter;
    const char* contentAfter;  // of "f.bin"; null: absent
  } cases[] = {
      {"new name", false, true, {"f.bin", "other"}, "new"},
      {"taken name", true, true, {"f.bin", "other"}, "new"},
      {"closed unnamed, name free", false, false, {"other"}, nullptr},
      {"closed unnamed, name taken", true, false, {"f.bin", "other"}, "old content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    WriteBytes(dir / "other", {'o'});
    const std::string old = "old content";
    if (c.targetExists) WriteBytes(dir / "f.bin", {old.begin(), old.end()});
    const std::vector<std::string> before = Listing(dir.path());
    {
      // The file lives in an inner scope, so its destructor closes it before the listing after the
      // scope is taken.
      ERawFile file;
      ASSERT_EQ(file.CreateUnnamed(dir.path().c_str()), 0);
      EXPECT_EQ(file.Write("new", 3), 3u);
      // While unnamed, the written file adds no entry to the directory.
      EXPECT_EQ(Listing(dir.path()), before);
      if (c.name) {
        const std::string target = dir / "f.bin";
        ASSERT_EQ(file.NameAs(target.c_str()), 0);
        EXPECT_STREQ(file.GetFileName(), "f.bin");
        // Still open and writable under its name.
        EXPECT_EQ(file.GetPosition(), 3u);
      }
    }
    // A file closed without a name leaves nothing, and a taken name it never claimed keeps the old
    // content.
    EXPECT_EQ(Listing(dir.path()), c.listingAfter);
    if (c.contentAfter) {
      const std::vector<unsigned char> bytes = ReadBytes(dir / "f.bin");
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.contentAfter);
    }
  }
}

TEST(RawFileCreateUnnamed, GetsTheModeOfANewFileAndRefusesBadArguments) {
  ScratchDirectory dir;
  // umask can only be read by setting it, so it is set to 0 and then put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  ERawFile file;
  ASSERT_EQ(file.CreateUnnamed(dir.path().c_str()), 0);
  const std::string target = dir / "f.bin";
  ASSERT_EQ(file.NameAs(target.c_str()), 0);
  file.Close();
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // A named file gets mode 0666 less the umask; with a umask of 022, for example, that is 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);

  const std::string missing = dir / "no-such-dir";
  EXPECT_EQ(file.CreateUnnamed(missing.c_str()), 1);
  // After the earlier NameAs, the target is a regular file and not a directory, so it is refused.
  EXPECT_EQ(file.CreateUnnamed(target.c_str()), 1);  // not a directory
  EXPECT_EQ(file.CreateUnnamed(""), 1);
  EXPECT_EQ(file.CreateUnnamed(nullptr), 1);
  EXPECT_FALSE(file.IsOpen());
  // Each failed CreateUnnamed left the object closed, so NameAs has nothing to name and returns 1.
  EXPECT_EQ(file.NameAs(target.c_str()), 1);  // nothing open

  ASSERT_EQ(file.CreateUnnamed(dir.path().c_str()), 0);
  const std::string elsewhere = dir / "no-such-dir/f.bin";
  EXPECT_EQ(file.NameAs(elsewhere.c_str()), 1);
  EXPECT_EQ(file.NameAs(""), 1);
  EXPECT_EQ(file.NameAs(nullptr), 1);
  file.Close();
  // The failed NameAs calls left nothing, and the file closed unnamed vanished, so only f.bin
  // remains.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f.bin"});

  // Made executable before it is named, whatever the umask.
  umask(077);
  // With umask 077 a plain new file would get 0600; MakeExecutable before naming must still give
  // 0755.
  ASSERT_EQ(file.CreateUnnamed(dir.path().c_str()), 0);
  EXPECT_EQ(file.MakeExecutable(), 0);
  const std::string program = dir / "program";
  ASSERT_EQ(file.NameAs(program.c_str()), 0);
  file.Close();
  // The umask is restored before the checks, so the remaining assertions cannot leave 077 in
  // place.
  umask(mask);
  ASSERT_EQ(stat(program.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // After Close nothing is open, so MakeExecutable returns 1.
  EXPECT_EQ(file.MakeExecutable(), 1);  // nothing open
}

// Copies between disk files, and from any file object into one; positions
// on both sides end where the bytes copied say.
TEST(RawFileCopy, CopiesFromThePositionAndAdvancesBoth) {
  ScratchDirectory dir;
  const std::vector<unsigned char> data = Counting(200);
  WriteBytes(dir / "source.bin", data);
  // Tracing "past the end stops there": 100 bytes asked from 150 of 200, only 50 remain, so 50 are
  // copied, the source ends at 200 and the target at 1 + 50 = 51.
  struct Case {
    const char* what;
    std::uint32_t start;
    std::uint64_t count;
    std::uint64_t copied;
  } cases[] = {
      {"all of it", 0, 200, 200},
      {"from the middle", 150, 30, 30},
      {"past the end stops there", 150, 100, 50},
      {"at the end nothing", 200, 10, 0},
      {"nothing asked", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERawFile source;
    ASSERT_EQ(source.Open((dir / "source.bin").c_str(), modeRead | shareRead), 0);
    ASSERT_EQ(source.Seek(static_cast<std::int32_t>(c.start), seekBegin), c.start);
    ERawFile target;
    // The target from the previous case is removed, because CreateNew refuses a name that exists.
    std::remove((dir / "target.bin").c_str());
    ASSERT_EQ(target.CreateNew((dir / "target.bin").c_str()), 0);
    // The leading "#" moves the target to 1, so the copy must write from the target's position and
    // not from 0.
    ASSERT_EQ(target.Write("#", 1), 1u);
    // 200 is not a multiple of this 7-byte buffer, so a piece-by-piece copy ends on a partial
    // piece.
    unsigned char buffer[7];
    EXPECT_EQ(source.CopyTo(target, c.count, buffer, sizeof buffer), c.copied);
    EXPECT_EQ(source.GetLargePosition(), c.start + c.copied);
    EXPECT_EQ(target.GetLargePosition(), 1 + c.copied);
    target.Close();
    std::vector<unsigned char> expected{'#'};
    // The target must hold "#" followed by the source bytes from start to start plus the count
    // copied.
    expected.insert(expected.end(), data.begin() + c.start, data.begin() + c.start + c.copied);
    EXPECT_EQ(ReadBytes(dir / "target.bin"), expected);
  }
}

TEST(RawFileCopy, AnotherFileSystemOrFileKindGoesThroughTheBuffer) {
  ScratchDirectory dir;
  // 100003 bytes are 24 pieces of 4096 plus 1699, so the last piece through the buffer is partial.
  const std::vector<unsigned char> data = Counting(100003);
  // From memory: the generic piece-by-piece copy.
  EMemoryFile memory;
  // The copy's source is an EMemoryFile, whose CopyTo writes into the disk file through the given
  // buffer.
  ASSERT_EQ(memory.Create(0), 0);
  ASSERT_EQ(memory.Write(data.data(), static_cast<std::uint32_t>(data.size())), data.size());
  memory.Seek(0, seekBegin);
  ERawFile target;
  ASSERT_EQ(target.CreateNew((dir / "from-memory.bin").c_str()), 0);
  unsigned char buffer[4096];
  EXPECT_EQ(memory.CopyTo(target, data.size(), buffer, sizeof buffer), data.size());
  target.Close();
  EXPECT_EQ(ReadBytes(dir / "from-memory.bin"), data);

  // Between two file systems the system may refuse its own copy.
  const std::filesystem::path shm = "/dev/shm";
  // The test needs /dev/shm as a second file system; without it the rest is skipped.
  if (!std::filesystem::is_directory(shm)) GTEST_SKIP() << "no second file system at /dev/shm";
  // The process id in the name keeps parallel test runs from sharing one file in /dev/shm.
  const std::string elsewhere = (shm / ("kura-copy-" + std::to_string(getpid()))).string();
  WriteBytes(elsewhere, data);
  ERawFile source;
  ASSERT_EQ(source.Open(elsewhere.c_str(), modeRead), 0);
  ASSERT_EQ(target.CreateNew((dir / "across.bin").c_str()), 0);
  // Five bytes more than the source holds are asked for; the copy stops at the end and reports the
  // real size.
  EXPECT_EQ(source.CopyTo(target, data.size() + 5, buffer, sizeof buffer), data.size());
  EXPECT_EQ(target.GetLargePosition(), data.size());
  target.Close();
  source.Close();
  std::remove(elsewhere.c_str());
  EXPECT_EQ(ReadBytes(dir / "across.bin"), data);
}

TEST(RawFileCopy, AFileThatTakesNothingStopsTheCopy) {
  ScratchDirectory dir;
  WriteBytes(dir / "source.bin", Counting(64));
  ERawFile source, readOnly;
  ASSERT_EQ(source.Open((dir / "source.bin").c_str(), modeRead | shareRead | shareWrite), 0);
  WriteBytes(dir / "target.bin", {});
  ASSERT_EQ(readOnly.Open((dir / "target.bin").c_str(), modeRead | shareRead | shareWrite), 0);
  unsigned char buffer[16];
  // The target was opened for reading only, so it takes no bytes; CopyTo stops and reports 0.
  EXPECT_EQ(source.CopyTo(readOnly, 64, buffer, sizeof buffer), 0u);
  EXPECT_EQ(readOnly.GetLargeLength(), 0u);
  // The source may have read ahead of what was taken: the position it
  // reports is where its next read really starts.
  const std::uint64_t position = source.GetLargePosition();
  // At most one 16-byte buffer can have been read ahead.
  EXPECT_LE(position, 16u);
  unsigned char next = 0xFF;
  ASSERT_EQ(source.Read(&next, 1), 1u);
  // From Counting, the byte at an offset under 256 equals that offset, so the next byte read must
  // equal the reported position.
  EXPECT_EQ(next, position);
}

}  // namespace
