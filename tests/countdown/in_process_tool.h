// The kura commands run in the test's own process, so that the countdown
// reaches their requests: the command's function is called with its parsed
// arguments, standard output and error going to files meanwhile.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tools/tool.h"

namespace kura::test {

struct CommandRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs `command` with `arguments`; its output passes through files in
// `scratch`, which are removed afterwards.
CommandRun RunInProcess(const kura_tool::Command& command, const kura_tool::Arguments& arguments,
                        const std::filesystem::path& scratch);

// A directory of its own for one test, made fresh and removed afterwards;
// the process works in it meanwhile, so that a file written by a path that
// lost its directory part lands there and is seen.
class Sandbox {
public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& Root() const { return RootPath; }
  std::filesystem::path operator/(const std::string& relative) const { return RootPath / relative; }

  // Every file under the sandbox but `except` (a subdirectory), relative
  // path -> contents.
  std::map<std::string, std::string> Stray(const std::string& except) const;

private:
  std::filesystem::path RootPath;
  std::filesystem::path Previous;
};

}  // namespace kura::test
