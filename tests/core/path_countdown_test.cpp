// Paths joined while memory runs out: a part that could not be copied must
// not leave the rest naming another file.
#include <gtest/gtest.h>

#include <string>

#include "core/path.h"
#include "support/failing_requests.h"

namespace {

TEST(PathCountdown, ACombinedPathIsWholeOrEmpty) {
  const struct {
    const char* Directory;
    const char* Name;
    const char* Whole;
  } cases[] = {
      {"C:\\Game", "uninst.log", "C:\\Game\\uninst.log"},  // the name alone would be a file of the working directory
      {"C:\\Game\\", "uninst.log", "C:\\Game\\uninst.log"},
      {"C:\\Game", "\\uninst.log", "C:\\uninst.log"},  // without its drive, the root of the current drive
  };
  for (const auto& c : cases) {
    const std::uint64_t failing = kura::test::ForEachFailingRequest(
        [&] { return CombinePath(c.Directory, c.Name); },
        [&](const EString& path, bool failed) {
          const std::string text = path.GetText();
          if (failed) {
            EXPECT_TRUE(text.empty() || text == c.Whole) << c.Directory << " + " << c.Name << ": " << text;
          } else {
            EXPECT_EQ(text, c.Whole);
          }
        });
    EXPECT_GE(failing, 1u) << c.Directory << " + " << c.Name;
  }
}

}  // namespace
