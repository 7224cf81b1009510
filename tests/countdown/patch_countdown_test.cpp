// The countdown over the whole patch procedure, as `kura apply` runs it on
// a small installation: files replaced and added at two levels, each with
// its uninstall log. A run applies completely or not at all: after a
// reported failure the installation is byte-identical to before (its logs
// included, and no work folder left), after a success it is what the run
// without failures made; nothing is ever written outside it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "archive/archive.h"
#include "countdown/countdown.h"
#include "countdown/in_process_tool.h"
#include "patch/product.h"
#include "patch/uninstall_log.h"
#include "support/archive_builder.h"
#include "support/tool_run.h"

namespace kura::test {
namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Log(const fs::path& directory, const std::vector<std::string>& files) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>\n<directory path=\"" + directory.string() +
                     "\">\n";
  for (const std::string& f : files) text += "<file path=\"" + f + "\"/>\n";
  return text + "</directory>\n</setup>\n";
}

class PatchCountdown : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Install / "data");
    WriteFile(Install / "readme.txt", "version 1.00\n");
    WriteFile(Install / "data" / "scenario01.txt", "old scenario\n");
    WriteFile(Install / "uninst.log", Log(Install, {"readme.txt"}));
    WriteFile(Install / "data" / "uninst.log", Log(Install / "data", {"scenario01.txt"}));
    // The patch: one file replaced and one added at each level.
    const Bytes archive = Archive({
        FixtureEntry::File("changes.txt", Text("what 1.01 changes\n")),
        FixtureEntry::Dir("data", {FixtureEntry::File("scenario01.txt", Text("mended scenario\n")),
                                  FixtureEntry::File("scenario02.txt", Text("new scenario\n"))}),
        FixtureEntry::File("readme.txt", Text("version 1.01\n")),
    });
    WriteFile(Box / "patch.kar", std::string(archive.begin(), archive.end()));
    // Logs where paths that lost their directory would find them.
    WriteFile(Box / "uninst.log", Log(Box.Root(), {}));
  }

  Sandbox Box;
  const fs::path Install = Box / "inst";
};

TEST_F(PatchCountdown, ApplyChangesEverythingOrNothing) {
  const auto before = Tree(Install);
  const auto outside = Box.Stray("inst");
  std::map<std::string, std::string> after;
  kura_tool::Arguments arguments;
  arguments.Positional = {(Box / "patch.kar").string()};
  arguments.Values["--install-dir"] = Install.string();
  arguments.Quiet = true;
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      for (const auto& [path, contents] : outside) WriteFile(Box / path, contents);
      fs::remove_all(Install);
      for (const auto& [path, contents] : before) {
        if (path.back() == '/') {
          fs::create_directories(Install / path);
        } else {
          WriteFile(Install / path, contents);
        }
      }
      const CommandRun result = run.Armed([&] { return RunInProcess(kura_tool::ApplyCommand, arguments, Box.Root()); });
      run.Outcome(result.Status != 0);
      const auto tree = Tree(Install);
      if (run.GetN() == 0) {
        after = tree;
        // Both logs gained the patch's records.
        EXPECT_NE(after[std::string(UninstallLogName)].find("changes.txt"), std::string::npos);
        EXPECT_NE(after["data/" + std::string(UninstallLogName)].find("scenario02.txt"), std::string::npos);
      }
      if (result.Status == 0) {
        // Past its commit a run may fail to remove its backups: they stay
        // in the work folder for the next run to clear.
        auto installed = tree;
        std::erase_if(installed, [](const auto& item) { return item.first.starts_with(".kura-patch/"); });
        EXPECT_EQ(installed, after) << run.Describe() << ": a run that succeeded left the installation incomplete";
      } else {
        // Out of memory is an error (reading the patch data, or applying),
        // never "not installed".
        EXPECT_GE(result.Status, static_cast<int>(PatchOutcome::PatchDataNotFound)) << run.Describe() << ": " << result.Err;
        EXPECT_NE(result.Err.find("memory"), std::string::npos) << run.Describe() << ": " << result.Err;
        EXPECT_NE(result.Err.find("kura: "), std::string::npos) << run.Describe();
        EXPECT_EQ(tree, before) << run.Describe() << ": a failed run changed the installation (" << result.Err << ")";
      }
      EXPECT_EQ(Box.Stray("inst"), outside) << run.Describe();
    });
    std::printf("%s\n", Summary(plan, tally).c_str());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kura::test
