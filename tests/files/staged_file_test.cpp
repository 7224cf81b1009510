/*
 * Tests EStagedFile against real files: the target keeps its old bytes until Commit and holds the
 * new ones after it, and a staged file destroyed without Commit leaves no file behind. Open and
 * Commit return 0 on success and 1 for a missing parent directory, for nothing open, or for a
 * second Commit. Each case gets its own ScratchDirectory, so a directory listing shows only what
 * the staged file left.
 */
#include "files/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/scratch_directory.h"

namespace {

using kura::test::ReadBytes;
using kura::test::ScratchDirectory;
using kura::test::WriteBytes;
using Bytes = std::vector<unsigned char>;

// A set, so listing order does not matter; a leftover stage file beside the target would show up
// as an extra name.
std::set<std::string> Names(const ScratchDirectory& dir) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
    names.insert(item.path().filename().string());
  }
  return names;
}

void Write(EStagedFile& staged, const Bytes& bytes) {
  // ASSERT_EQ in a void helper returns only from the helper; the calling test goes on.
  ASSERT_EQ(staged.GetFile().Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
}

// The target is the old file until Commit and the new one after it; a
// staged file that is not committed leaves nothing behind.
TEST(StagedFile, TargetChangesOnlyOnCommit) {
  const Bytes oldBytes = {'o', 'l', 'd'};
  const Bytes newBytes = {'n', 'e', 'w', '!'};
  struct Case {
    const char* Name;
    bool Existing;
    bool Commit;
  };
  // Every combination of an existing target and a commit.
  for (const Case c : {Case{"new file, committed", false, true}, Case{"replaced, committed", true, true},
                       Case{"new file, abandoned", false, false}, Case{"replaced, abandoned", true, false}}) {
    SCOPED_TRACE(c.Name);
    ScratchDirectory dir;
    const std::string target = dir / "t.bin";
    if (c.Existing) WriteBytes(target, oldBytes);
    {
      EStagedFile staged;
      ASSERT_EQ(staged.Open(EString(target.c_str())), 0);
      Write(staged, newBytes);
      // Before Commit the target still reads as the old bytes, or as empty when it did not exist,
      // since ReadBytes gives empty for a missing file.
      EXPECT_EQ(ReadBytes(target), c.Existing ? oldBytes : Bytes());
      if (c.Commit) {
        EXPECT_EQ(staged.Commit(), 0);
      }
    }  // an uncommitted file is abandoned here
    // For example "new file, abandoned" gives false, so the directory must be empty.
    const bool present = c.Commit || c.Existing;
    EXPECT_EQ(Names(dir), present ? std::set<std::string>{"t.bin"} : std::set<std::string>{});
    if (present) {
      EXPECT_EQ(ReadBytes(target), c.Commit ? newBytes : oldBytes);
    }
  }
}

TEST(StagedFile, CommitsOnceAndFailsWithoutADirectory) {
  ScratchDirectory dir;
  EStagedFile staged;
  // The parent directory does not exist, so Open returns 1 and nothing is created.
  EXPECT_EQ(staged.Open(EString((dir / "missing/t.bin").c_str())), 1);
  EXPECT_EQ(staged.Commit(), 1);  // nothing open
  EXPECT_TRUE(Names(dir).empty());

  ASSERT_EQ(staged.Open(EString((dir / "t.bin").c_str())), 0);
  Write(staged, {'1'});
  EXPECT_EQ(staged.Commit(), 0);
  // A second Commit on the same object returns 1.
  EXPECT_EQ(staged.Commit(), 1);
  staged.Abandon();  // after Commit: the target stays
  EXPECT_EQ(ReadBytes(dir / "t.bin"), Bytes{'1'});
}

}  // namespace
