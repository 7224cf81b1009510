// The countdown over reading a patch journal: memory running out while a
// journal is read is said as such, never taken for a damaged journal (that
// would keep the journal and send the player to restore by hand, where a
// later run could still recover).
#include <gtest/gtest.h>

#include <string>

#include "core/string.h"
#include "countdown/countdown.h"
#include "countdown/in_process_tool.h"
#include "patch/patch_journal.h"
#include "support/tool_run.h"

namespace kura::test {
namespace {

JournalContents Plan() {
  JournalContents plan;
  plan.InstallDirectory = EWideString(u"/games/ミルトゥーナ/");
  plan.Changes.push_back(JournalChange{JournalChangeKind::Replace, EWideString(u"readme.txt")});
  plan.Changes.push_back(JournalChange{JournalChangeKind::Create, EWideString(u"data/シナリオ02.txt")});
  plan.Changes.push_back(JournalChange{JournalChangeKind::Replace, EWideString(u"data/uninst.log")});
  return plan;
}

bool SameChanges(const JournalContents& a, const JournalContents& b) {
  if (a.Changes.size() != b.Changes.size() || a.InstallDirectory.Compare(b.InstallDirectory) != 0) return false;
  for (std::size_t i = 0; i < a.Changes.size(); ++i)
    if (a.Changes[i].Kind != b.Changes[i].Kind || a.Changes[i].Path.Compare(b.Changes[i].Path) != 0) return false;
  return a.Complete == b.Complete && a.Done == b.Done && a.Undone == b.Undone && a.Committed == b.Committed;
}

TEST(JournalCountdown, MemoryFailureIsNotDamage) {
  Sandbox box;
  const JournalContents plan = Plan();
  WriteFile(box / "journal", FormatJournalPlan(plan) + "done 0\ndone 1\nundone 1\n");
  const EWideString path((box / "journal").string().c_str());
  JournalContents reference;
  for (const CountdownPlan& countdown : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(countdown, [&](CountdownRun& run) {
      Expected<JournalContents> read = run.Armed([&] { return EPatchJournal::Read(path); });
      run.Outcome(!read.IsOk());
      if (run.GetN() == 0) {
        ASSERT_TRUE(read.IsOk());
        reference = read.Take();
        EXPECT_EQ(reference.Changes.size(), 3u);
        EXPECT_EQ(reference.InstallDirectory.Compare(plan.InstallDirectory), 0);
        return;
      }
      if (read.IsOk()) {
        EXPECT_TRUE(SameChanges(*read, reference)) << run.Describe() << ": read as another journal";
      } else {
        EXPECT_TRUE(read.GetStatus() == StatusCode::OutOfMemory) << run.Describe() << ": " << read.GetStatus().Describe();
      }
    });
    std::printf("journal read: %s\n", Summary(countdown, tally).c_str());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kura::test
