// Opening entries and entering directories by the entry already held, the
// levels walked in place, and the reasons an entry would not open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/memory_file.h"
#include "support/archive_builder.h"

using kura::test::Bytes;
using kura::test::FixtureEntry;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads the open entry to its end.
std::string ReadOpenEntry(EKURAArchive& archive) {
  std::string text;
  char piece[7];
  for (std::uint32_t n; (n = archive.Read(piece, sizeof piece)) != 0;) text.append(piece, n);
  return text;
}

class EntryHandles : public ::testing::Test {
protected:
  void Open(const Bytes& bytes) {
    Archive.Close();
    File = kura::test::MemoryFile(bytes);
    ASSERT_EQ(Archive.Open(File.get(), nullptr), 0);
  }
  const EKURAArchive::EFileEntry& Listed(const char* name) {
    const EKURAArchive::EFileEntry* entry = Archive.FindFile(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry ? *entry : Missing;
  }
  // The entry's contents read by handle, or "<StatusCodeName>" when it did not open.
  std::string ReadByHandle(const EKURAArchive::EFileEntry& entry) {
    const Status opened = Archive.OpenEntry(entry, nullptr, 1);
    if (opened.Failed()) return std::string("<") + StatusCodeName(opened.GetCode()) + ">";
    std::string text = ReadOpenEntry(Archive);
    EXPECT_TRUE(Archive.CloseEntry().IsOk());
    return text;
  }

  std::unique_ptr<EMemoryFile> File;
  EKURAArchive Archive;
  EKURAArchive::EFileEntry Missing;
};

TEST_F(EntryHandles, LevelsAreWalkedInPlaceWhileDescending) {
  Open(kura::test::Archive(
      {FixtureEntry::File("top.txt", Text("top")),
       FixtureEntry::Dir("sub", {FixtureEntry::File("mid.txt", Text("middle")),
                                 FixtureEntry::Dir("deeper", {FixtureEntry::File("low.txt", Text("bottom"))})}),
       FixtureEntry::File("z.txt", Text("zed"))}));
  std::vector<std::string> seen;
  std::function<void(const std::string&)> walk = [&](const std::string& prefix) {
    const EKURAArchive::EFileList* level = Archive.GetCurrentDirectory();
    ASSERT_NE(level, nullptr);
    for (std::uint32_t i = 0; i < level->GetSize(); ++i) {
      const EKURAArchive::EFileEntry& entry = *level->GetAt(i)->Entry;
      const std::string path = prefix + entry.GetName();
      if (!entry.IsDirectory()) {
        seen.push_back(path + "=" + ReadByHandle(entry));
        continue;
      }
      seen.push_back(path + "/");
      ASSERT_TRUE(Archive.DescendInto(entry).IsOk()) << path;
      EXPECT_STREQ(Archive.GetCurrentDirectory()->Name.GetText(), entry.GetName());
      walk(path + "/");
      ASSERT_EQ(Archive.AscendDirectory(), 0) << path;
      // The same level, not a new copy: the loop goes on over it.
      ASSERT_EQ(Archive.GetCurrentDirectory(), level);
    }
  };
  walk("");
  EXPECT_EQ(seen, (std::vector<std::string>{"sub/", "sub/deeper/", "sub/deeper/low.txt=bottom", "sub/mid.txt=middle",
                                            "top.txt=top", "z.txt=zed"}));
}

TEST_F(EntryHandles, CopiesOfEntriesOpenAndDescendAsTheirOriginals) {
  Open(kura::test::Archive({FixtureEntry::Dir("d", {FixtureEntry::File("in", Text("inner"))}),
                            FixtureEntry::File("f", Text("plain"))}));
  EKURAArchive::EFileList copy;
  ASSERT_EQ(Archive.GetFileList(&copy), 0);
  ASSERT_EQ(copy.GetSize(), 2u);
  EXPECT_EQ(ReadByHandle(*copy.GetAt(1)->Entry), "plain");
  ASSERT_TRUE(Archive.DescendInto(*copy.GetAt(0)->Entry).IsOk());
  EXPECT_EQ(ReadByHandle(Listed("in")), "inner");
}

TEST_F(EntryHandles, ListedItemsAreThoseOfAListing) {
  // Names equal under case folding: a listing keeps one item per name,
  // with the entry stored last in name order.
  FixtureEntry nameless = FixtureEntry::File("", Text("n"));
  nameless.NoName = true;
  Open(kura::test::Archive({FixtureEntry::File("c", Text("1")), FixtureEntry::File("b", Text("2")),
                            FixtureEntry::File("B", Text("3")), FixtureEntry::File("d", Text("4")),
                            FixtureEntry::File("D", Text("5")), FixtureEntry::File("x", Text("6")), nameless}));
  const EKURAArchive::EFileList& level = *Archive.GetCurrentDirectory();
  std::vector<const EKURAArchive::EFileEntry*> listed;
  for (std::uint32_t i = 0; i < level.GetSize(); ++i) {
    if (level.IsListed(i)) listed.push_back(level.GetAt(i)->Entry.get());
  }
  EXPECT_FALSE(level.IsListed(level.GetSize()));
  EKURAArchive::EFileList copy;
  ASSERT_EQ(Archive.GetFileList(&copy), 0);
  ASSERT_EQ(listed.size(), copy.GetSize());
  for (std::uint32_t i = 0; i < copy.GetSize(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(listed[i]->GetName(), copy.GetAt(i)->Entry->GetName());
    EXPECT_EQ(listed[i]->Offset, copy.GetAt(i)->Entry->Offset);
  }
  // The listed "b" (stored after "B" in name order) opens as itself.
  EXPECT_EQ(ReadByHandle(*listed[1]), "2");
}

TEST_F(EntryHandles, OpenEntrySaysWhyAnEntryWouldNotOpen) {
  FixtureEntry unknown = FixtureEntry::File("unknown", Text("data"));
  unknown.EncodeType = 0x00000010;
  FixtureEntry noExtra = FixtureEntry::File("noextra", Bytes(8, 0));
  noExtra.EncodeType = EncodeCrypt32;
  FixtureEntry huge = FixtureEntry::File("huge", Bytes(8, 0));
  huge.EncodeType = EncodeVUZERCode;
  huge.HasLength = true;
  huge.Length = std::uint64_t(1) << 32;
  Bytes bytes = kura::test::Archive({FixtureEntry::File("far", Text("x")), FixtureEntry::Dir("dir", {}), unknown,
                                     noExtra, huge, FixtureEntry::File("plain", Text("ok"))});
  // Point "far" (the first stored entry; offset field at 64 + 16 + 4 + 16)
  // far behind the end of its level.
  bytes[64 + 16 + 4 + 16 + 4] = 0x7F;
  Open(bytes);

  struct Case {
    const char* Name;
    int Streamed;
    StatusCode Expected;
  };
  const Case cases[] = {
      {"far", 1, StatusCode::NotFound},        {"dir", 1, StatusCode::InvalidArgument},
      {"unknown", 1, StatusCode::Unsupported}, {"noextra", 1, StatusCode::Damaged},
      {"noextra", 0, StatusCode::Damaged},     {"huge", 0, StatusCode::LimitExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Streamed ? ", streamed" : ", in memory"));
    const Status opened = Archive.OpenEntry(Listed(c.Name), "pw", c.Streamed);
    EXPECT_EQ(opened.GetCode(), c.Expected);
    EXPECT_NE(opened.GetDetail(), nullptr);
    EXPECT_FALSE(Archive.HasOpenEntry());
    // The directory's record is current again: its offsets still resolve.
    EXPECT_EQ(ReadByHandle(Listed("plain")), "ok");
  }
  Archive.Close();
  EXPECT_TRUE(Archive.OpenEntry(Missing, nullptr, 1).Failed());
}

TEST_F(EntryHandles, DescendIntoSaysWhyAndKeepsTheLevel) {
  FixtureEntry broken = FixtureEntry::Dir("broken", {FixtureEntry::File("f", Text("x"))});
  broken.OmitDirEntry = true;
  Bytes bytes = kura::test::Archive(
      {FixtureEntry::Dir("far", {}), broken, FixtureEntry::File("file", Text("still here"))});
  bytes[64 + 16 + 4 + 16 + 4] = 0x7F;  // "far" points behind its level
  Open(bytes);
  const EKURAArchive::EFileList* root = Archive.GetCurrentDirectory();
  const struct {
    const char* Name;
    StatusCode Expected;
  } cases[] = {{"far", StatusCode::NotFound}, {"broken", StatusCode::Damaged}, {"file", StatusCode::InvalidArgument}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Archive.DescendInto(Listed(c.Name)).GetCode(), c.Expected);
    EXPECT_EQ(Archive.GetCurrentDirectory(), root);
    EXPECT_EQ(ReadByHandle(Listed("file")), "still here");
  }
  EXPECT_EQ(Archive.AscendDirectory(), 1);  // still at the root
}

// --- Writing ---------------------------------------------------------------

const std::uint8_t Time[8] = {1, 2, 3, 4, 5, 6, 0xE9, 0x07};

void AddEntry(EKURAArchive::EFileList& list, const char* name, std::uint32_t encodeType) {
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName(name, std::uint32_t(std::strlen(name)));
  entry->EncodeType = encodeType;
  std::memcpy(entry->FileTime, Time, sizeof Time);
  ASSERT_TRUE(list.InsertSorted(name, std::move(entry)));
}

// Writes "a" (raw), "e" (vuzer_code) and "s" (bshf_crypt), opening each by
// name or by the caller's own copy of its entry.
Bytes WriteThreeEntries(bool byHandle) {
  EKURAArchive::EFileList root;
  AddEntry(root, "a", EncodeRaw);
  AddEntry(root, "e", EncodeVUZERCode);
  AddEntry(root, "s", EncodeBshfCrypt);
  auto file = kura::test::MemoryFile({});
  EKURAArchive archive;
  EXPECT_EQ(archive.Open(file.get(), &root), 0);
  const std::string data = "text text text text, the same text again";
  for (std::uint32_t i = 0; i < root.GetSize(); ++i) {
    const EKURAArchive::EFileEntry& entry = *root.GetAt(i)->Entry;
    if (byHandle) {
      // A level being written has no stored directory to enter.
      EXPECT_EQ(archive.DescendInto(entry).GetCode(), StatusCode::InvalidArgument);
      EXPECT_TRUE(archive.OpenEntry(entry, "pw", 1).IsOk()) << entry.GetName();
    } else {
      EXPECT_EQ(archive.OpenFile(entry.GetName(), "pw", 1), 0) << entry.GetName();
    }
    EXPECT_EQ(archive.Write(data.data(), std::uint32_t(data.size())), data.size());
    EXPECT_TRUE(archive.CloseEntry().IsOk());
  }
  archive.Close();
  EXPECT_FALSE(archive.HasWriteFailed());
  // The caller's entries are not what is written back.
  EXPECT_EQ(root.GetAt(0)->Entry->Length, 0u);
  return kura::test::FileContents(*file);
}

TEST(EntryHandlesWriting, OpenEntryWritesTheLevelsOwnEntry) {
  const Bytes byName = WriteThreeEntries(false);
  const Bytes byHandle = WriteThreeEntries(true);
  EXPECT_EQ(byHandle, byName);

  auto file = kura::test::MemoryFile(byHandle);
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  for (const char* name : {"a", "e", "s"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(archive.OpenFile(name, "pw", 1), 0);
    EXPECT_EQ(ReadOpenEntry(archive), "text text text text, the same text again");
    EXPECT_TRUE(archive.CloseEntry().IsOk());
  }
}

}  // namespace
