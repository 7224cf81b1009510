/*
 * Runs a kura command inside the test process with standard output and error sent to files, and
 * gives each test its own temporary working directory. RunInProcess keeps both redirections for
 * exactly the span of the command's call. Sandbox enters its root when it is made and leaves and
 * deletes it when it is destroyed.
 */
#include "countdown/in_process_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/tool_run.h"

namespace kura::test {

namespace fs = std::filesystem;

namespace {

// Points a standard stream at a file until destroyed.
class Redirect {
public:
  Redirect(std::FILE* stream, const fs::path& file) : Stream(stream), Descriptor(fileno(stream)) {
    // The flush sends output already buffered for the old target there, so none of it ends up in
    // the file.
    std::fflush(Stream);
    Saved = dup(Descriptor);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, Descriptor);
    close(target);
  }
  ~Redirect() {
    std::fflush(Stream);
    dup2(Saved, Descriptor);
    close(Saved);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

private:
  std::FILE* Stream;
  int Descriptor;
  int Saved = -1;
};

}  // namespace

CommandRun RunInProcess(const kura_tool::Command& command, const kura_tool::Arguments& arguments,
                        const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  CommandRun run;
  {
    Redirect toOut(stdout, out);
    Redirect toErr(stderr, err);
    run.Status = command.Run(arguments);
  }
  // The files are read only after the block, when both destructors have flushed and put the
  // streams back.
  run.Out = Slurp(out);
  run.Err = Slurp(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "kura-countdown-XXXXXX").string();
  // If mkdtemp fails, RootPath stays empty and current_path throws.
  if (char* made = mkdtemp(pattern.data())) RootPath = made;
  Previous = fs::current_path();
  fs::current_path(RootPath);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::current_path(Previous, ignored);
  fs::remove_all(RootPath, ignored);
}

std::map<std::string, std::string> Sandbox::Stray(const std::string& except) const {
  std::map<std::string, std::string> found;
  for (const auto& [path, contents] : Tree(RootPath)) {
    // rfind at position 0 is a prefix test, and the added slash keeps "inst" from also excluding a
    // sibling such as "install".
    if (path.rfind(except + "/", 0) != 0) found[path] = contents;
  }
  return found;
}

}  // namespace kura::test
