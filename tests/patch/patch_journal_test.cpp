// The journal's text: what a run writes reads back the same, a record cut
// off by a kill is ignored, and a damaged or planted journal is refused
// rather than allowed to move files outside the installation.
#include "patch/patch_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Three changes at indices 0, 1 and 2, the middle one a Create, and a saved version that is
// present with type 1 and four data bytes, so each part of the plan's format is written and read
// back.
JournalContents SamplePlan() {
  JournalContents plan;
  plan.InstallDirectory = EWideString("/games/inst/");
  ERegistryKey::SavedValue version;
  version.Present = true;
  version.Type = 1;
  version.Data = {'1', '.', '0', 0};
  plan.Version = version;
  plan.Changes.push_back(JournalChange{JournalChangeKind::Replace, EWideString("a.txt")});
  plan.Changes.push_back(JournalChange{JournalChangeKind::Create, EWideString("sub/n.txt")});
  plan.Changes.push_back(JournalChange{JournalChangeKind::Replace, EWideString("sub/uninst.log")});
  return plan;
}

TEST(PatchJournal, WhatARunWritesReadsBack) {
  const JournalContents plan = SamplePlan();
  // The plan followed by progress records: "done" marks changes 0 and 1, then "undone 1" marks
  // change 1 as taken back. With no "commit" record the read is Complete but not Committed.
  const std::string text = FormatJournalPlan(plan) + "done 0\ndone 1\nundone 1\n";
  Expected<JournalContents> read = ParseJournal(text);
  ASSERT_TRUE(read.IsOk());
  EXPECT_TRUE(read->Complete);
  EXPECT_FALSE(read->Committed);
  ASSERT_EQ(read->Changes.size(), 3u);
  EXPECT_EQ(read->Changes[1].Kind, JournalChangeKind::Create);
  EXPECT_EQ(read->Changes[1].Path.Compare(EWideString("sub/n.txt")), 0);
  EXPECT_EQ(read->Done, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(read->Undone, (std::vector<bool>{false, true, false}));
  ASSERT_TRUE(read->Version);
  EXPECT_TRUE(read->Version->Present);
  EXPECT_EQ(read->Version->Type, 1u);
  EXPECT_EQ(read->Version->Data, plan.Version->Data);
  // Every record here ends with its line end, so the whole text counts as complete.
  EXPECT_EQ(read->CompleteLength, text.size());

  JournalContents unchanged = plan;
  // With the version reset the plan carries no saved value, and the read must give back an empty
  // Version; the trailing "commit" sets Committed.
  unchanged.Version.reset();
  Expected<JournalContents> noVersion = ParseJournal(FormatJournalPlan(unchanged) + "commit\n");
  ASSERT_TRUE(noVersion.IsOk());
  EXPECT_FALSE(noVersion->Version);
  EXPECT_TRUE(noVersion->Committed);
}

// The run died while writing: a last record without its line end is
// ignored and cut off when the journal is appended to; a plan cut short
// means nothing was changed.
TEST(PatchJournal, RecordsCutShortByAKill) {
  const std::string plan = FormatJournalPlan(SamplePlan());
  Expected<JournalContents> lastCut = ParseJournal(plan + "done 0\ndone 1");
  ASSERT_TRUE(lastCut.IsOk());
  EXPECT_EQ(lastCut->Done, (std::vector<bool>{true, false, false}));
  // Only "done 0\n" counts, 7 bytes past the plan; the unterminated "done 1" leaves Done[1] false.
  EXPECT_EQ(lastCut->CompleteLength, plan.size() + 7);

  // From an empty text up to one byte short of the whole plan, a cut plan still parses, but as
  // incomplete rather than Damaged.
  for (std::size_t cut : {std::size_t(0), std::size_t(5), plan.size() / 2, plan.size() - 1}) {
    SCOPED_TRACE(cut);
    Expected<JournalContents> partial = ParseJournal(plan.substr(0, cut));
    ASSERT_TRUE(partial.IsOk());
    EXPECT_FALSE(partial->Complete);
  }
}

TEST(PatchJournal, DamagedOrPlantedJournalsAreRefused) {
  // A valid head (signature, install directory, unchanged version) shared by most cases; each case
  // adds its own change records and a "planned" count.
  const std::string head = "kura-patch-journal 1\ninstall /games/inst/\nversion unchanged\n";
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"other signature", "kura-patch-journal 2\ninstall /x/\nversion unchanged\nplanned 0\n"},
      {"absolute path", head + "replace 0 /etc/passwd\nplanned 1\n"},
      {"parent folder", head + "create 0 sub/../../outside\nplanned 1\n"},
      {"current folder", head + "create 0 ./a\nplanned 1\n"},
      {"empty part", head + "create 0 sub//a\nplanned 1\n"},
      {"drive", head + "create 0 C:evil\nplanned 1\n"},
      {"other separator", head + "create 0 sub\\a\nplanned 1\n"},
      {"control character", head + "create 0 a\tb\nplanned 1\n"},
      {"change out of order", head + "create 1 a\nplanned 1\n"},
      {"count that does not match", head + "create 0 a\nplanned 2\n"},
      {"mark of no change", head + "create 0 a\nplanned 1\ndone 1\n"},
      {"leading zero", head + "create 0 a\nplanned 1\ndone 00\n"},
      {"record after the commit", head + "create 0 a\nplanned 1\ncommit\ndone 0\n"},
      {"unknown record", head + "create 0 a\nplanned 1\nmove 0\n"},
      {"bad version bytes", "kura-patch-journal 1\ninstall /x/\nversion 1 0g\nplanned 0\n"},
  };
  // Each case must be refused with Damaged specifically, not merely fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Expected<JournalContents> read = ParseJournal(c.Text);
    ASSERT_FALSE(read.IsOk());
    EXPECT_EQ(read.GetStatus().GetCode(), StatusCode::Damaged);
  }
}

}  // namespace
