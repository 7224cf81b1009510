// Arbitrary bytes as the journal a killed patch run left. The parse must
// not crash, and what it accepts must hold together: one Done and Undone
// flag per change of a complete plan, every path one that stays below the installation
// folder, the complete part within the text; and the plan it read, written
// out again by the journal's own writer, must read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch/patch_journal.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameVersion(const JournalContents& a, const JournalContents& b) {
  if (a.Version.has_value() != b.Version.has_value()) return false;
  if (!a.Version) return true;
  return a.Version->Present == b.Version->Present && a.Version->Type == b.Version->Type &&
         a.Version->Data == b.Version->Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Expected<JournalContents> parsed = ParseJournal(text);
  if (!parsed.IsOk()) return 0;
  const JournalContents& contents = *parsed;
  Check(contents.CompleteLength <= size);
  Check(contents.CompleteLength == 0 || text[contents.CompleteLength - 1] == '\n');
  for (const JournalChange& change : contents.Changes) Check(IsJournalPath(change.Path));
  // Records of the run come only after its plan.
  if (!contents.Complete) {
    Check(!contents.Committed);
    return 0;
  }
  Check(contents.Done.size() == contents.Changes.size());
  Check(contents.Undone.size() == contents.Changes.size());

  // The install line is informative only, and a folder name may hold any
  // character (a newline included: EPatchJournal::Create refuses such a
  // plan, which would not read back); the changes and the version must.
  JournalContents plan = contents;
  plan.InstallDirectory = EWideString(u"/install/");
  Expected<JournalContents> again = ParseJournal(FormatJournalPlan(plan));
  Check(again.IsOk());
  Check(again->Complete && !again->Committed);
  Check(again->Changes.size() == contents.Changes.size());
  for (std::size_t i = 0; i < contents.Changes.size(); ++i) {
    Check(again->Changes[i].Kind == contents.Changes[i].Kind);
    Check(again->Changes[i].Path.Compare(contents.Changes[i].Path) == 0);
    Check(!again->Done[i] && !again->Undone[i]);
  }
  Check(SameVersion(*again, contents));
  return 0;
}
