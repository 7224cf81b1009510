// The patch procedure when the system gets in the way: targets and logs
// that cannot be written, a full disk, links leading elsewhere, and the
// process killed mid-copy. Whatever happens, the installation is as it was
// or completely patched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <thread>

#include "files/raw_file.h"
#include "platform/file_faults.h"
#include "patch_fixture.h"

namespace kura::test {
namespace {

using FE = FixtureEntry;

// Lets an unprivileged child create files in the installation.
void OpenToEveryone(const Installation& inst) {
  fs::permissions(inst.ScratchRoot(), fs::perms::all);
  for (const auto& item : fs::recursive_directory_iterator(inst.ScratchRoot())) {
    if (item.is_directory()) fs::permissions(item.path(), fs::perms::all);
  }
}

constexpr fs::perms ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// A target or a log that cannot be written stops the patch before anything
// is written, and the failure says which file and why.
TEST(PatchFaults, UnwritableTargetOrLogStopsThePatchBeforeAnything) {
  struct Case {
    const char* Name;
    bool Log;       // the log, not a target, is in the way
    bool Held;      // held open without sharing, else read-only
    PatchStep Step;
    StatusCode Code;
  };
  const Case cases[] = {
      {"read-only target", false, false, PatchStep::CheckTarget, StatusCode::AccessDenied},
      {"target held without sharing", false, true, PatchStep::CheckTarget, StatusCode::InUse},
      {"read-only log", true, false, PatchStep::CheckLog, StatusCode::AccessDenied},
      {"log held without sharing", true, true, PatchStep::CheckLog, StatusCode::InUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    inst.WriteLog("");
    WriteText(inst / "b.txt", "old");
    inst.SavePatch({FE::File("a.txt", {'a'}), FE::File("b.txt", {'b'})});
    const std::string blocked = c.Log ? inst.LogPath("") : inst / "b.txt";
    ERawFile holder;
    if (c.Held) {
      ASSERT_EQ(holder.Open(blocked.c_str(), modeRead), 0);
    } else {
      fs::permissions(blocked, ReadOnly);
    }
    const auto before = inst.Snapshot();
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(Narrow(run.Failure->Path), blocked);
    EXPECT_EQ(run.Failure->Step, c.Step);
    EXPECT_EQ(run.Failure->Cause.GetCode(), c.Code);
    EXPECT_EQ(inst.Snapshot(), before);
  }
}

// Without the right to write, as a player without administrator rights: the
// same, in a process that file permissions bind.
TEST(PatchFaults, TargetWithoutWriteRightStopsThePatch) {
  Installation inst;
  inst.WriteLog("");
  WriteText(inst / "b.txt", "old");
  inst.SavePatch({FE::File("a.txt", {'a'}), FE::File("b.txt", {'b'})});
  OpenToEveryone(inst);
  fs::permissions(inst / "b.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
  const auto before = inst.Snapshot();
  const int status = RunInChild([&] { return static_cast<int>(inst.Apply()); }, true);
  EXPECT_EQ(status, static_cast<int>(PatchOutcome::ApplyError));
  EXPECT_EQ(inst.Snapshot(), before);
}

// The player closes the game when asked, and the patch goes on.
TEST(PatchFaults, FileInUseIsAskedAboutAndRetried) {
  Installation inst;
  WriteText(inst / "game.dat", "old");
  inst.SavePatch({FE::File("game.dat", {'n'})});
  auto holder = std::make_unique<ERawFile>();
  ASSERT_EQ(holder->Open((inst / "game.dat").c_str(), modeRead | shareRead), 0);
  RecordingObserver observer;
  observer.RetriesLeft = 2;
  int asked = 0;
  observer.OnInUse = [&] {
    if (++asked == 2) holder.reset();  // the game is closed before the second answer
  };
  const PatchRun run = inst.Run(&observer);
  EXPECT_EQ(run.Outcome, PatchOutcome::Applied);
  EXPECT_EQ(observer.InUse, (std::vector<std::string>{inst / "game.dat", inst / "game.dat"}));
  EXPECT_EQ(ReadText(inst / "game.dat"), "n");
}

// Neither a backup, a stage nor a journal can be made where the
// installation takes no new file: nothing changes.
TEST(PatchFaults, InstallationThatTakesNoNewFileIsLeftAsItWas) {
  Installation inst;
  inst.MakeDirectory("sub");
  inst.WriteLog("");
  WriteText(inst / "sub/b.txt", "old");
  inst.SavePatch({FE::Dir("sub", {FE::File("b.txt", {'b'})})});
  OpenToEveryone(inst);
  fs::permissions(inst.LogPath(""), fs::perms::all);
  fs::permissions(inst / "sub/b.txt", fs::perms::all);
  fs::permissions(inst.Dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto before = inst.Snapshot();
  const int status = RunInChild([&] { return static_cast<int>(inst.Apply()); }, true);
  EXPECT_EQ(status, static_cast<int>(PatchOutcome::ApplyError));
  EXPECT_EQ(inst.Snapshot(), before);
}

TEST(PatchFaults, FullDiskLeavesEveryFileAsItWas) {
  Installation inst;
  inst.WriteLog("");
  WriteText(inst / "a.bin", "old a");
  WriteText(inst / "big.bin", "old");
  inst.SavePatch({FE::File("a.bin", Pattern(100, 4)), FE::File("big.bin", Pattern(0x50000, 5))});
  const auto before = inst.Snapshot();
  const int status = RunInChild([&] {
    // Files may grow to 0x30000 bytes: the write past it fails as on a
    // full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {0x30000, 0x30000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    const PatchRun run = inst.Run();
    if (!run.Failure || run.Failure->Cause.GetCode() != StatusCode::NoSpace) return 101;
    return static_cast<int>(run.Outcome);
  });
  EXPECT_EQ(status, static_cast<int>(PatchOutcome::ApplyError));
  EXPECT_EQ(inst.Snapshot(), before);
}

// A link standing where an archive directory goes, or where a file goes,
// must not take the patch outside the installation: refused before
// anything is written, naming the link. A link that stays inside is
// followed as a folder of the installation.
TEST(PatchFaults, LinksLeadingOutsideAreRefused) {
  Installation inst;
  const std::string elsewhere = inst.ScratchRoot() + "/elsewhere";
  fs::create_directories(elsewhere);
  WriteText(elsewhere + "/uninst.log", "<setup/>");
  WriteText(elsewhere + "/x", "outside");
  fs::create_directory_symlink(elsewhere, inst / "link");
  inst.MakeDirectory("real");
  fs::create_directory_symlink(inst / "real", inst / "inside");
  fs::create_symlink(elsewhere + "/x", inst / "file");
  struct Case {
    const char* Name;
    std::vector<FixtureEntry> Entries;
    std::string Path;
    std::string Link;
  };
  const Case cases[] = {
      {"folder link", {FE::Dir("link", {FE::File("x", {'n'})})}, inst / "link/", inst / "link"},
      {"file link", {FE::File("file", {'n'})}, inst / "file", inst / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    inst.SavePatch(c.Entries);
    const auto before = inst.Snapshot();
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(Narrow(run.Failure->Path), c.Path);
    EXPECT_EQ(Narrow(run.Failure->Related), c.Link);
    EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::AccessDenied);
    EXPECT_EQ(inst.Snapshot(), before);
    EXPECT_EQ(ReadText(elsewhere + "/x"), "outside");
    EXPECT_EQ(ReadText(elsewhere + "/uninst.log"), "<setup/>");
  }
  inst.SavePatch({FE::Dir("inside", {FE::File("y", {'y'})})});
  EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
  EXPECT_EQ(ReadText(inst / "real/y"), "y");
}

// A log that is no plain file is refused before it is read: a device never
// ends, a pipe never answers.
TEST(PatchFaults, LogThatIsNoPlainFileIsRefused) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Make;
  };
  const Case cases[] = {
      {"link to a device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
      {"pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
      {"folder", [](const std::string& path) { fs::create_directory(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Installation inst;
    c.Make(inst.LogPath(""));
    inst.SavePatch({FE::File("a.txt", {'a'})});
    const PatchRun run = inst.Run();
    EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
    ASSERT_TRUE(run.Failure);
    EXPECT_EQ(run.Failure->Step, PatchStep::CheckLog);
    EXPECT_EQ(run.Failure->Cause.GetCode(), StatusCode::Unsupported);
    EXPECT_FALSE(fs::exists(inst / "a.txt"));
  }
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
// the new one, never a mix; the next run rolls the killed one back, says
// so, and applies the patch.
TEST(PatchFaults, KilledMidCopyIsRolledBackByTheNextRun) {
  Installation inst;
  inst.WriteLog("");
  const Bytes data = Pattern(48 << 20, 9);
  const std::string oldText(1000, 'o');
  WriteText(inst / "a.txt", "old a");
  WriteText(inst / "big.bin", oldText);
  inst.SavePatch({FE::File("a.txt", {'a'}), FE::File("big.bin", data)});
  const auto before = inst.Snapshot();

  const pid_t pid = fork();
  if (pid == 0) _exit(static_cast<int>(inst.Apply()));
  std::string staged;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    staged = StagedFileOf(pid, fs::canonical(inst.Dir()));
    // a.txt is replaced first: wait for the big file's stage.
    if (!staged.empty() && ReadText(inst / "a.txt") == "a") break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  // Never a mix; the new file may already be in place when the kill
  // comes late (the next run undoes it).
  const std::string now = ReadText(inst / "big.bin");
  EXPECT_TRUE(now == oldText || now == AsText(data)) << now.size() << " bytes, staged as '" << staged << "'";
  // Recovery alone (the patch data are gone): the installation as it was.
  fs::rename(inst.PatchPath(), inst.PatchPath() + ".away");
  RecordingObserver observer;
  const PatchRun recovered = inst.Run(&observer);
  EXPECT_EQ(recovered.Outcome, PatchOutcome::PatchDataNotFound);
  ASSERT_TRUE(recovered.Recovery);
  EXPECT_EQ(recovered.Recovery->What, RecoveryReport::Kind::RolledBack);
  EXPECT_EQ(observer.Recoveries.size(), 1u);
  EXPECT_EQ(inst.Snapshot(), before);
  fs::rename(inst.PatchPath() + ".away", inst.PatchPath());
  EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
  EXPECT_EQ(ReadText(inst / "big.bin"), AsText(data));
}

// The small installation the exhaustive tests patch: files replaced and
// new at two levels, each level with its log, and a level without one.
void MakeSmallPatch(const Installation& inst) {
  inst.MakeDirectory("sub");
  inst.MakeDirectory("nolog");
  inst.WriteLog("", {"a.txt"});
  inst.WriteLog("sub", {"b.bin"});
  WriteText(inst / "a.txt", "old a");
  WriteText(inst / "sub/b.bin", "old b");
  inst.SavePatch({FE::File("a.txt", {'A'}), FE::File("n.txt", {'N'}),
                  FE::Dir("sub", {FE::File("b.bin", Pattern(100, 2)), FE::File("c.bin", {'C'})}),
                  FE::Dir("nolog", {FE::File("d.txt", {'D'})})});
}

// The snapshot with the installation's own path (which the logs hold) made
// "<inst>", to compare installations in different places.
std::map<std::string, std::string> PlaceFree(const Installation& inst) {
  std::map<std::string, std::string> tree = inst.Snapshot();
  for (auto& [path, bytes] : tree) {
    for (std::size_t at; (at = bytes.find(inst.Dir())) != std::string::npos;) bytes.replace(at, inst.Dir().size(), "<inst>");
  }
  return tree;
}

// The installation after the small patch applied without a fault.
std::map<std::string, std::string> PatchedSnapshot() {
  Installation inst;
  MakeSmallPatch(inst);
  EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
  return PlaceFree(inst);
}

// Every write, create, rename, delete, link and flush of a run fails in
// turn (once, or from there on as on a disk that fills): after each failed
// run the installation is exactly as it was, nothing of the patch's own
// remains; a run the fault did not stop is completely patched.
TEST(PatchFaults, AFailureAtEveryFileOperationLeavesTheInstallationAsItWas) {
  const auto patched = PatchedSnapshot();
  struct Case {
    const char* Name;
    platform::FileFaultMode Mode;
    std::uint32_t Kinds;
  };
  constexpr std::uint32_t fillingDisk = static_cast<std::uint32_t>(platform::FileOperation::Write) |
                                        static_cast<std::uint32_t>(platform::FileOperation::Create) |
                                        static_cast<std::uint32_t>(platform::FileOperation::Flush);
  const Case cases[] = {
      {"one operation fails", platform::FileFaultMode::Once, platform::AllFileOperations},
      {"the disk fills", platform::FileFaultMode::Sticky, fillingDisk},
  };
  const platform::FileError causes[] = {platform::FileError::NoSpace, platform::FileError::AccessDenied,
                                        platform::FileError::InUse, platform::FileError::Other};
  for (const Case& c : cases) {
    bool completed = false;
    for (std::uint64_t nth = 1; nth < 500 && !completed; ++nth) {
      const platform::FileError cause = causes[nth % std::size(causes)];
      SCOPED_TRACE(std::string(c.Name) + ": operation " + std::to_string(nth));
      Installation inst;
      MakeSmallPatch(inst);
      const auto before = inst.Snapshot();
      platform::FailFileOperation(nth, cause, c.Mode, c.Kinds);
      const PatchRun run = inst.Run();
      const bool injected = platform::FileFailureInjected();
      platform::FailFileOperation(0, platform::FileError::None);
      if (!injected) {
        completed = true;
        EXPECT_EQ(run.Outcome, PatchOutcome::Applied);
        EXPECT_EQ(PlaceFree(inst), patched);
        continue;
      }
      if (run.Outcome == PatchOutcome::Applied) {
        // Past the commit only the backups' removal can fail: the next run
        // finishes it.
        EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
        EXPECT_EQ(PlaceFree(inst), patched);
        continue;
      }
      EXPECT_EQ(run.Outcome, PatchOutcome::ApplyError);
      EXPECT_TRUE(run.Failure);
      EXPECT_TRUE(run.LeftToRestore.empty());
      EXPECT_EQ(inst.Snapshot(), before);
    }
    EXPECT_TRUE(completed) << c.Name;
  }
}

// The process ends before each file operation in turn, as if killed there.
// The next run finds the installation either untouched, or rolls the killed
// run back, or (past its commit) finishes it: never anything in between.
TEST(PatchFaults, KilledAtEveryFileOperationIsRecoveredByTheNextRun) {
  const auto patched = PatchedSnapshot();
  bool completed = false;
  for (std::uint64_t nth = 1; nth < 500 && !completed; ++nth) {
    SCOPED_TRACE("killed before operation " + std::to_string(nth));
    Installation inst;
    MakeSmallPatch(inst);
    const auto before = inst.Snapshot();
    const int status = RunInChild([&] {
      platform::FailFileOperation(nth, platform::FileError::Other, platform::FileFaultMode::EndProcess);
      return static_cast<int>(inst.Apply());
    });
    if (status != platform::FaultEndedProcess) {
      completed = true;
      EXPECT_EQ(status, static_cast<int>(PatchOutcome::Applied));
      EXPECT_EQ(PlaceFree(inst), patched);
      continue;
    }
    // Recovery alone: without the patch data the run stops after it.
    fs::rename(inst.PatchPath(), inst.PatchPath() + ".away");
    const PatchRun recovered = inst.Run();
    EXPECT_EQ(recovered.Outcome, PatchOutcome::PatchDataNotFound);
    EXPECT_TRUE(recovered.LeftToRestore.empty());
    const auto after = inst.Snapshot();
    const RecoveryReport::Kind what = recovered.Recovery ? recovered.Recovery->What : RecoveryReport::Kind::Nothing;
    if (what == RecoveryReport::Kind::RolledBack) {
      EXPECT_EQ(after, before);
    } else if (what == RecoveryReport::Kind::Finished) {
      EXPECT_EQ(PlaceFree(inst), patched);
    } else {
      // Killed before its first change, or after its journal was removed.
      EXPECT_TRUE(after == before || PlaceFree(inst) == patched) << static_cast<int>(what);
    }
    fs::rename(inst.PatchPath() + ".away", inst.PatchPath());
    EXPECT_EQ(inst.Apply(), PatchOutcome::Applied);
    EXPECT_EQ(PlaceFree(inst), patched);
  }
  EXPECT_TRUE(completed);
}

// The player cancels at every moment the run reports progress in turn
// (the flag is seen between chunks and between files): the run ends
// Cancelled with the installation as it was, or, once past its last check,
// completely patched.
TEST(PatchFaults, CancelAtAnyPointLeavesTheInstallationAsItWas) {
  const auto patched = PatchedSnapshot();
  bool completed = false;
  for (int nth = 1; nth < 500 && !completed; ++nth) {
    SCOPED_TRACE("cancelled at progress report " + std::to_string(nth));
    Installation inst;
    MakeSmallPatch(inst);
    const auto before = inst.Snapshot();
    std::atomic<bool> cancel{false};
    int reports = 0;
    RecordingObserver observer;
    observer.OnProgress = [&](const PatchProgress&) {
      if (++reports == nth) cancel = true;
    };
    const PatchRun run = inst.Run(&observer, &cancel);
    if (!cancel) {
      completed = true;
      EXPECT_EQ(run.Outcome, PatchOutcome::Applied);
      continue;
    }
    if (run.Outcome == PatchOutcome::Applied) {
      EXPECT_EQ(PlaceFree(inst), patched);
      continue;
    }
    EXPECT_EQ(run.Outcome, PatchOutcome::Cancelled);
    EXPECT_FALSE(run.Failure);
    EXPECT_EQ(inst.Snapshot(), before);
  }
  EXPECT_TRUE(completed);
}

// A second patcher while one is at work on the installation is refused and
// changes nothing.
TEST(PatchFaults, SecondPatcherIsRefused) {
  Installation inst;
  inst.SavePatch({FE::File("a.txt", {'a'})});
  bool checked = false;
  RecordingObserver observer;
  observer.OnProgress = [&](const PatchProgress& progress) {
    if (checked || progress.Phase != PatchPhase::Applying) return;
    checked = true;
    const PatchRun second = inst.Run();
    EXPECT_EQ(second.Outcome, PatchOutcome::ApplyError);
    ASSERT_TRUE(second.Failure);
    EXPECT_EQ(second.Failure->Step, PatchStep::Lock);
    EXPECT_EQ(second.Failure->Cause.GetCode(), StatusCode::InUse);
    EXPECT_FALSE(second.Recovery);  // the first one's journal is not a killed run's
  };
  EXPECT_EQ(inst.Run(&observer).Outcome, PatchOutcome::Applied);
  EXPECT_TRUE(checked);
  EXPECT_EQ(ReadText(inst / "a.txt"), "a");
}

}  // namespace
}  // namespace kura::test
