// Directory lists while memory runs out: an item is added whole or not at
// all, and an entered level keeps its name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "files/memory_file.h"
#include "support/archive_builder.h"
#include "support/failing_requests.h"

namespace {

using kura::test::ForEachFailingRequest;

// Only the name is set; the countdown tests care about nothing else in the entry.
std::unique_ptr<EKURAArchive::EFileEntry> Entry(const char* name) {
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
  return entry;
}

// Held in unique_ptrs so the state can be returned from the setup lambda by moving it.
struct ListState {
  std::unique_ptr<EKURAArchive::EFileList> List = std::make_unique<EKURAArchive::EFileList>();
  std::unique_ptr<EKURAArchive::EFileEntry> Entry;
};

// An item that lost its name would sort first and be found by no name.
TEST(FileListCountdown, AnItemIsAddedWithItsNameOrNotAtAll) {
  const std::uint64_t failing = ForEachFailingRequest(
      [] {
        ListState state;
        // "a.txt" is added first, so a fully added new item sorts after it at index 1, while one
        // that lost its name would land at index 0.
        state.List->InsertSorted("a.txt", Entry("a.txt"));
        state.Entry = Entry("scenario01.txt");
        return state;
      },
      [](ListState& state) { return state.List->InsertSorted("scenario01.txt", std::move(state.Entry)); },
      [](const ListState& state, bool added, bool failed) {
        // The check gets the list state, the action's result and whether an injected failure
        // happened. An item that was not added must come with a failure.
        EXPECT_TRUE(added || failed);
        // On failure the list must be left exactly as before, with only the first item.
        ASSERT_EQ(state.List->GetSize(), added ? 2u : 1u);
        if (added) {
          EXPECT_STREQ(state.List->GetAt(1)->GetBuffer(), "scenario01.txt");
        }
      });
  // The scenario must count at least two requests, so a failure really was injected along the way.
  EXPECT_GE(failing, 2u);

  ForEachFailingRequest(
      [] {
        ListState state;
        state.Entry = Entry("b.txt");
        return state;
      },
      [](ListState& state) { return state.List->AddEntry(*state.Entry); },
      [](const ListState& state, bool added, bool failed) {
        EXPECT_TRUE(added || failed);
        ASSERT_EQ(state.List->GetSize(), added ? 1u : 0u);
        if (added) {
          EXPECT_STREQ(state.List->GetAt(0)->GetBuffer(), "b.txt");
        }
      });
}

// Movable for the same reason as ListState; the archive stays open over the memory file it owns.
struct OpenArchive {
  std::unique_ptr<EMemoryFile> File;
  std::unique_ptr<EKURAArchive> Archive = std::make_unique<EKURAArchive>();
};

// A level entered without its name would report another directory.
TEST(FileListCountdown, AnEnteredLevelHasItsNameOrIsNotEntered) {
  using kura::test::FixtureEntry;
  const kura::test::Bytes bytes =
      kura::test::Archive({FixtureEntry::Dir("data", {FixtureEntry::File("a.txt", kura::test::Pattern(10))})});
  const std::uint64_t failing = ForEachFailingRequest(
      [&] {
        OpenArchive state;
        state.File = kura::test::MemoryFile(bytes);
        EXPECT_EQ(state.Archive->Open(state.File.get(), nullptr), 0);
        return state;
      },
      [](OpenArchive& state) { return state.Archive->DescendInto(*state.Archive->FindFile("data")); },
      [](const OpenArchive& state, const Status& entered, bool failed) {
        const EKURAArchive::EFileList* level = state.Archive->GetCurrentDirectory();
        ASSERT_NE(level, nullptr);
        if (entered.IsOk()) {
          EXPECT_STREQ(level->Name.GetText(), "data");
        } else {
          EXPECT_TRUE(failed);
          // The only failure allowed is OutOfMemory, and only when a failure was injected.
          EXPECT_EQ(entered, StatusCode::OutOfMemory);
          // Finding "data" again shows the root level is still current after a refused descent.
          EXPECT_NE(state.Archive->FindFile("data"), nullptr) << "the root stays current";
        }
      });
  EXPECT_GE(failing, 2u);
}

}  // namespace
