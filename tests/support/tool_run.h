// Running the built kura binary from integration tests, and the small file
// helpers those tests share.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kura::test {

struct ToolRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Single-quoted for the shell.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The shell words that start `kura` from `binaryDir`: through the build's
// emulator when its programs cannot run here directly (a 32-bit build on a
// kernel without 32-bit support).
inline std::string KuraCommand(const std::string& binaryDir) {
  const std::string emulator = KURA_EMULATOR;
  const std::string kura = Quote(binaryDir + "/kura");
  return emulator.empty() ? kura : Quote(emulator) + " " + kura;
}

// Runs `kura` from `binaryDir` with `args` and standard input from `input`
// (none by default); its output is captured through two files in
// `scratch`, which are removed afterwards.
inline ToolRun RunKura(const std::string& binaryDir, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch, const std::string& input = "/dev/null") {
  std::string command = KuraCommand(binaryDir);
  for (const std::string& a : args) command += " " + Quote(a);
  const std::filesystem::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " <" + Quote(input);
  ToolRun run;
  const int raw = std::system(command.c_str());
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = Slurp(out);
  run.Err = Slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// Every file under `root`, relative path -> contents; directories as "dir/".
inline std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = Slurp(e.path());
    }
  }
  return tree;
}

}  // namespace kura::test
