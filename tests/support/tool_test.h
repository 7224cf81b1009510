// A test that runs the built kura binary in a scratch directory of its own,
// made fresh for every test and removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace kura::test {

class ToolTest : public ::testing::Test {
protected:
  // `prefix` names the scratch directory, so that a left-over one shows
  // which tests made it.
  explicit ToolTest(std::string prefix) : Prefix(std::move(prefix)) {}

  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() /
          (Prefix + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  ToolRun Kura(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    return RunKura(KURA_BINARY_DIR, args, Dir, input);
  }
  // `name` inside the scratch directory.
  std::string P(const std::string& name) const { return (Dir / name).string(); }

  std::filesystem::path Dir;

private:
  std::string Prefix;
};

}  // namespace kura::test
