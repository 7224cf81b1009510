// Staged files made while memory runs out: the new file takes the target's
// place whole, or nothing changes, and nothing is made anywhere else (the
// working directory least of all, where a path without its directory
// part would put it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "files/scratch_directory.h"
#include "files/staged_file.h"
#include "support/failing_requests.h"

namespace {

namespace fs = std::filesystem;

std::size_t FilesIn(const std::string& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

TEST(StagedFileCountdown, TheTargetIsReplacedWholeOrLeftAlone) {
  kura::test::ScratchDirectory install, working;
  const fs::path previous = fs::current_path();
  fs::current_path(working.path());
  const std::string target = install / "readme.txt";
  const EString targetText(target.c_str());
  const std::uint64_t failing = kura::test::ForEachFailingRequest(
      [&] {
        kura::test::WriteBytes(target, {'o', 'l', 'd'});
        return std::make_unique<EStagedFile>();
      },
      [&](std::unique_ptr<EStagedFile>& staged) {
        if (staged->Open(targetText) != 0) return false;
        const char text[] = "new";
        if (staged->GetFile().Write(text, 3) != 3) return false;
        return staged->Commit() == 0;
      },
      [&](std::unique_ptr<EStagedFile>& staged, bool committed, bool failed) {
        staged.reset();
        EXPECT_TRUE(committed || failed);
        const std::vector<unsigned char> expected =
            committed ? std::vector<unsigned char>{'n', 'e', 'w'} : std::vector<unsigned char>{'o', 'l', 'd'};
        EXPECT_EQ(kura::test::ReadBytes(target), expected);
        EXPECT_EQ(FilesIn(install.path()), 1u);
        EXPECT_EQ(FilesIn(working.path()), 0u);
      });
  fs::current_path(previous);
  EXPECT_GE(failing, 2u);
}

}  // namespace
