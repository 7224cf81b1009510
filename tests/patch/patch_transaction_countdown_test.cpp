// The transaction's own paths while memory runs out: a work folder or
// journal path that lost a part must never name the installation folder
// (the recovery would remove what is in it), nor a folder elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "patch/patch_transaction.h"
#include "support/failing_requests.h"

namespace {

namespace fs = std::filesystem;
using kura::test::ForEachFailingRequest;

class TransactionCountdown : public ::testing::Test {
protected:
  // Each test gets its own fresh temporary tree: an installation folder inst holding readme.txt
  // and data/a.txt, and nothing else beside it under Root.
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place and creates that directory,
    // returning null on failure, so Root is read from pattern only afterwards.
    std::string pattern = (fs::temp_directory_path() / "kura-txn-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Root = pattern;
    fs::create_directories(Root / "inst" / "data");
    // The temporary stream writes and closes at the end of the statement, so the file exists
    // before any transaction is built.
    std::ofstream(Root / "inst" / "readme.txt") << "version 1.00\n";
    std::ofstream(Root / "inst" / "data" / "a.txt") << "a\n";
    // The installation folder is handed over as a wide string ending in '/'.
    Directory = EWideString((Root / "inst").string().c_str());
    Directory.Append(u'/');
  }
  void TearDown() override { fs::remove_all(Root); }

  // Every file under the installation, and nothing beside it.
  void ExpectUntouched(const std::string& what) {
    EXPECT_TRUE(fs::exists(Root / "inst" / "readme.txt")) << what;
    EXPECT_TRUE(fs::exists(Root / "inst" / "data" / "a.txt")) << what;
    EXPECT_FALSE(fs::exists(Root / "inst" / PatchWorkFolderName)) << what;
    // Root's one entry may only be inst, so a work folder or journal left beside the installation
    // fails this count.
    EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 1) << what;
  }

  fs::path Root;
  EWideString Directory;
};

TEST_F(TransactionCountdown, RecoveryWithoutAWorkFolderRemovesNothing) {
  std::uint64_t n = 0;
  const std::uint64_t failing = ForEachFailingRequest(
      [&] {
        // n counts the setup calls, so each message tells which round it came from.
        ++n;
        return 0;
      },
      [&](int) {
        // A new transaction is built inside each run, and Recover is called on it with no Begin
        // before it.
        EPatchTransaction transaction(Directory);
        return transaction.Recover(EPatchTransaction::VersionRestorer()).What;
      },
      [&](int, RecoveryReport::Kind what, bool failed) {
        // The kind is checked whether or not the round was marked failed, so even a failing
        // recovery must report Nothing when no work folder exists.
        EXPECT_EQ(what, RecoveryReport::Kind::Nothing) << "N=" << n;
        ExpectUntouched("N=" + std::to_string(n));
      });
  EXPECT_GE(failing, 2u);
}

TEST_F(TransactionCountdown, ABeginThatRanOutOfMemoryLeavesNothingAfterItsRollback) {
  // Begin gets one replaced file and one newly created file, both named relative to the
  // installation folder.
  const std::vector<JournalChange> changes = {{JournalChangeKind::Replace, EWideString(u"readme.txt")},
                                              {JournalChangeKind::Create, EWideString(u"data/b.txt")}};
  std::uint64_t n = 0;
  const std::uint64_t failing = ForEachFailingRequest(
      [&] {
        ++n;
        return 0;
      },
      [&](int) {
        EPatchTransaction transaction(Directory);
        const Status begun = transaction.Begin(changes, std::nullopt);
        // RollBack runs even when Begin failed, so a begin that stopped halfway must also be
        // undone.
        const bool undone = transaction.RollBack(EPatchTransaction::VersionRestorer()).Complete();
        // A round counts as clean only when the begin succeeded and the rollback completed.
        return begun.IsOk() && undone;
      },
      [&](int, bool clean, bool failed) {
        // A round that is not clean must be one marked failed; either way the installation and
        // Root must look as they did after SetUp.
        EXPECT_TRUE(clean || failed) << "N=" << n;
        ExpectUntouched("N=" + std::to_string(n));
      });
  EXPECT_GE(failing, 5u);
}

}  // namespace
