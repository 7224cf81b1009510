// The patch procedure when the system gets in the way: targets and logs
// that cannot be written, a full disk, and the process killed mid-copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "patch_fixture.h"
#include "files/raw_file.h"

namespace kura::test {
namespace {

using FE = FixtureEntry;

// Lets an unprivileged child create temporary files in the installation.
void OpenToEveryone(const Installation& inst) {
  fs::permissions(inst.ScratchRoot(), fs::perms::all);
  for (const auto& item : fs::recursive_directory_iterator(inst.ScratchRoot())) {
    if (item.is_directory()) fs::permissions(item.path(), fs::perms::all);
  }
}

TEST(PatchFaults, TargetThatCannotBeOverwrittenFailsTheLevel) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "held open without sharing");
    Installation inst;
    inst.WriteLog("");
    const std::string log = ReadText(inst.LogPath(""));
    WriteText(inst / "b.txt", "old");
    inst.SavePatch({FE::File("a.txt", {'a'}), FE::File("b.txt", {'b'})});
    int status;
    if (readOnly) {
      fs::permissions(inst / "b.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      OpenToEveryone(inst);
      status = RunInChild([&] { return static_cast<int>(inst.Apply()); }, true);
    } else {
      ERawFile holder;
      ASSERT_EQ(holder.Open((inst / "b.txt").c_str(), modeRead), 0);
      status = static_cast<int>(inst.Apply());
    }
    EXPECT_EQ(status, static_cast<int>(PatchOutcome::ApplyError));
    EXPECT_EQ(ReadText(inst / "a.txt"), "a");
    EXPECT_EQ(ReadText(inst / "b.txt"), "old");
    EXPECT_EQ(ReadText(inst.LogPath("")), log);
    EXPECT_TRUE(inst.Leftovers().empty());
  }
}

TEST(PatchFaults, LogThatCannotBeWrittenIsPassedOver) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "held open without sharing");
    Installation inst;
    inst.WriteLog("");
    const std::string log = ReadText(inst.LogPath(""));
    inst.SavePatch({FE::File("a.txt", {'a'})});
    int status;
    if (readOnly) {
      fs::permissions(inst.LogPath(""), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      OpenToEveryone(inst);
      status = RunInChild([&] { return static_cast<int>(inst.Apply()); }, true);
    } else {
      ERawFile holder;
      ASSERT_EQ(holder.Open(inst.LogPath("").c_str(), modeRead), 0);
      status = static_cast<int>(inst.Apply());
    }
    EXPECT_EQ(status, static_cast<int>(PatchOutcome::Applied));
    EXPECT_EQ(ReadText(inst / "a.txt"), "a");
    EXPECT_EQ(ReadText(inst.LogPath("")), log);
  }
}

// A log that opens but cannot be replaced (its directory takes no new
// file) fails to be replaced and stays as it was; the files of the levels
// below it are in place all the same.
TEST(PatchFaults, LogThatCannotBeReplacedStaysAsItWas) {
  Installation inst;
  inst.MakeDirectory("sub");
  inst.WriteLog("");
  const std::string log = ReadText(inst.LogPath(""));
  inst.SavePatch({FE::Dir("sub", {FE::File("b.txt", {'b'})})});
  OpenToEveryone(inst);
  fs::permissions(inst.LogPath(""), fs::perms::all);
  fs::permissions(inst.Dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const int status = RunInChild(
      [&] {
        EUninstallLog direct;
        if (!direct.Open((inst.Dir() + "/").c_str()).IsOk()) return 100;
        if (!direct.Replace().Failed()) return 101;
        return static_cast<int>(inst.Apply());
      },
      true);
  EXPECT_EQ(status, static_cast<int>(PatchOutcome::Applied));
  EXPECT_EQ(ReadText(inst / "sub/b.txt"), "b");
  EXPECT_EQ(ReadText(inst.LogPath("")), log);
}

TEST(PatchFaults, FullDiskLeavesTheOldFile) {
  Installation inst;
  inst.WriteLog("");
  const std::string log = ReadText(inst.LogPath(""));
  WriteText(inst / "big.bin", "old");
  inst.SavePatch({FE::File("big.bin", Pattern(0x50000, 5))});
  const int status = RunInChild([&] {
    // Files may grow to 0x30000 bytes: the write past it fails as on a
    // full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {0x30000, 0x30000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    return static_cast<int>(inst.Apply());
  });
  EXPECT_EQ(status, static_cast<int>(PatchOutcome::ApplyError));
  EXPECT_EQ(ReadText(inst / "big.bin"), "old");
  EXPECT_EQ(ReadText(inst.LogPath("")), log);
  EXPECT_TRUE(inst.Leftovers().empty());
}

// What `pid` has open in `dir` that is not there by name: an unnamed file
// ("... (deleted)") or one with a temporary name; empty when there is none.
std::string StagedFileOf(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (ec || target.rfind(dir.string(), 0) != 0) continue;
    if (target.find("(deleted)") != std::string::npos || target.find("/.kura-") != std::string::npos) return target;
  }
  return {};
}

// Killed while the new file is being copied, the target is the old file or
// the new one, never a mix, no staged file is left, and the log still reads.
TEST(PatchFaults, KilledMidCopy) {
  Installation inst;
  inst.WriteLog("");
  const Bytes data = Pattern(48 << 20, 9);
  const std::string oldText(1000, 'o');
  WriteText(inst / "big.bin", oldText);
  inst.SavePatch({FE::File("big.bin", data)});

  const pid_t pid = fork();
  if (pid == 0) _exit(static_cast<int>(inst.Apply()));
  std::string staged;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    staged = StagedFileOf(pid, fs::canonical(inst.Dir()));
    if (!staged.empty()) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  const std::string now = ReadText(inst / "big.bin");
  EXPECT_TRUE(now == oldText || now == AsText(data)) << now.size() << " bytes, staged as '" << staged << "'";
  // An unnamed file goes with the process.
  if (staged.find("(deleted)") != std::string::npos) {
    EXPECT_TRUE(inst.Leftovers().empty());
  }
  EDescription root;
  ERawFile file;
  ASSERT_EQ(file.Open(inst.LogPath("").c_str(), modeRead), 0);
  EXPECT_EQ(LoadUninstallLog(root, &file), 0);
}

}  // namespace
}  // namespace kura::test
