// Real directories, archives and runs of the patch procedure for the
// integration tests of patch/.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "patch/patch_procedure.h"
#include "patch/uninstall_log.h"
#include "support/archive_builder.h"

namespace kura::test {

namespace fs = std::filesystem;

// A path the procedure holds as the system spells it (the locale's charset).
inline std::string Narrow(const EWideString& path) { return path.IsEmpty() ? std::string() : EString(path).GetText(); }
inline EWideString Wide(const std::string& path) { return EWideString(path.c_str()); }

class RecordingObserver : public PatchObserver {
public:
  void InstallationFound(const EWideString& directory) override { Installations.push_back(Narrow(directory)); }
  void FileWritten(const EWideString& path) override { Written.push_back(Narrow(path)); }
  void Recovered(const PatchRecovery& recovery) override { Recoveries.push_back(recovery); }
  InUseAnswer FileInUse(const EWideString& path) override {
    InUse.push_back(Narrow(path));
    if (OnInUse) OnInUse();
    if (RetriesLeft == 0) return InUseAnswer::Cancel;
    --RetriesLeft;
    return InUseAnswer::Retry;
  }
  void Progress(const PatchProgress& progress) override {
    Phases.push_back(progress.Phase);
    Last = progress;
    if (OnProgress) OnProgress(progress);
  }

  std::vector<std::string> Installations;
  std::vector<std::string> Written;
  std::vector<PatchRecovery> Recoveries;
  std::vector<std::string> InUse;  // the files asked about
  int RetriesLeft = 0;             // answers Retry this many times, then Cancel
  std::function<void()> OnInUse;   // before the answer: what the player does
  std::vector<PatchPhase> Phases;
  PatchProgress Last;
  std::function<void(const PatchProgress&)> OnProgress;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A scratch directory holding an installation ("inst") and the patch data.
class Installation {
public:
  Installation() {
    std::string pattern = (fs::temp_directory_path() / "kura-patch-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) Root = made;
    fs::create_directory(Dir());
  }
  ~Installation() {
    std::error_code ignored;
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Root, ignored);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // The installation directory, without a trailing separator.
  std::string Dir() const { return Root + "/inst"; }
  std::string operator/(const std::string& relative) const { return Dir() + "/" + relative; }
  std::string PatchPath() const { return Root + "/patch.kar"; }
  const std::string& ScratchRoot() const { return Root; }

  void MakeDirectory(const std::string& relative) const { fs::create_directories(*this / relative); }

  // A log listing `relative` (a directory of the installation, "" for its
  // root) with the given file records.
  void WriteLog(const std::string& relative, const std::vector<std::string>& files = {}) const {
    const std::string directory = relative.empty() ? Dir() : *this / relative;
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>\n<directory path=\"" + directory + "\">\n";
    for (const std::string& f : files) text += "<file path=\"" + f + "\"/>\n";
    text += "</directory>\n</setup>\n";
    WriteText(LogPath(relative), text);
  }
  std::string LogPath(const std::string& relative) const {
    return (relative.empty() ? Dir() : *this / relative) + "/" + UninstallLogName;
  }

  void SavePatch(const std::vector<FixtureEntry>& entries) const { WriteBytes(Archive(entries)); }
  void WriteBytes(const Bytes& bytes) const {
    std::ofstream out(PatchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // One run with the installation directory given, as kura apply makes
  // it.
  PatchRun Run(PatchObserver* observer = nullptr, const std::atomic<bool>* cancel = nullptr) const {
    PatchProcedure procedure(observer);
    procedure.SetPatchDataFile(Wide(PatchPath()));
    procedure.SetInstallDirectory(Wide(Dir()));
    procedure.SetCancelFlag(cancel);
    return procedure.Run();
  }
  PatchOutcome Apply() const { return Run().Outcome; }

  // Every file and folder of the installation: relative path -> bytes
  // ("dir/" -> "" for a folder, "link" -> "-> target" for a link).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(Dir())) {
      const std::string relative = fs::relative(item.path(), Dir()).string();
      if (item.is_symlink()) {
        tree[relative] = "-> " + fs::read_symlink(item.path()).string();
      } else if (item.is_directory()) {
        tree[relative + "/"] = "";
      } else {
        tree[relative] = ReadText(item.path().string());
      }
    }
    return tree;
  }

  // Names of temporary files left anywhere in the installation.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(Dir())) {
      const std::string name = item.path().filename().string();
      if (name.rfind(".kura-", 0) == 0) found.push_back(name);
    }
    return found;
  }

private:
  std::string Root;
};

// Runs `body` in a child process and returns its exit status (-signal when
// it was killed). As root, the child drops to an unprivileged user first so
// that file permissions bind it.
template <class Body>
int RunInChild(Body body, bool unprivileged = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unprivileged && geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace kura::test
