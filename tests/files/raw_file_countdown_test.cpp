// Disk files opened while memory runs out: an open file always knows its
// full path, which its copies and the files relative to it are found by.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files/raw_file.h"
#include "files/scratch_directory.h"
#include "support/failing_requests.h"

namespace {

TEST(RawFileCountdown, AnOpenFileKnowsItsPathOrTheOpenFails) {
  kura::test::ScratchDirectory scratch;
  const std::string path = scratch / "patch.kar";
  kura::test::WriteBytes(path, {1, 2, 3});
  const std::uint64_t failing = kura::test::ForEachFailingRequest(
      [] { return std::make_unique<ERawFile>(); },
      [&](std::unique_ptr<ERawFile>& file) { return file->Open(path.c_str(), modeRead | shareRead); },
      [&](const std::unique_ptr<ERawFile>& file, int opened, bool failed) {
        if (opened != 0) {
          EXPECT_TRUE(failed);
          EXPECT_FALSE(file->IsOpen());
          return;
        }
        EXPECT_STREQ(file->GetFullPath().GetText(), path.c_str());
        EXPECT_STREQ(file->GetFileName(), "patch.kar");
      });
  EXPECT_GE(failing, 1u);
}

}  // namespace
