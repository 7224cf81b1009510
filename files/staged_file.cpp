#include "files/staged_file.h"

#include "core/path.h"
#include "platform/file_replace.h"

namespace {

// Temporary names start with a dot so that directory listings hide them;
// the process number and a counter keep concurrent writers apart.
constexpr char TemporaryPrefix[] = ".kura-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr int NameAttempts = 100;

unsigned long NextCounter() {
  static unsigned long counter = 0;
  return ++counter;
}

// Asked once: names are created exclusively, so the number only keeps
// writers from trying each other's names.
unsigned long ProcessNumber() {
  static const unsigned long number = platform::CurrentProcessNumber();
  return number;
}

}  // namespace

EStagedFile::~EStagedFile() { Abandon(); }

int EStagedFile::Open(const EString& target) {
  Abandon();
  const EString directory = GetFileDirectory(target);
  // Where the system can, the file has no name at all until it is
  // complete: nothing is left behind even if the process is killed.
  if (File.CreateUnnamed(directory.IsEmpty() ? "." : directory.GetText()) == 0) {
    Target = target;
    TemporaryPath = EString();
    Pending = true;
    Unnamed = true;
    return 0;
  }
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    EString name = EString::Format("%s%lu-%lu%s", TemporaryPrefix, ProcessNumber(), NextCounter(),
                                   TemporarySuffix);
    EString candidate = directory + name;
    // Created only if new, so there is nothing to probe first; a failure
    // other than a name in use ends the attempts.
    if (File.CreateNew(candidate.GetText()) != 0) {
      if (platform::PathExists(candidate.GetText())) continue;
      return 1;
    }
    Target = target;
    TemporaryPath = candidate;
    Pending = true;
    Unnamed = false;
    return 0;
  }
  return 1;
}

int EStagedFile::Commit() {
  if (!Pending) return 1;
  if (Unnamed) {
    const bool named = File.NameAs(Target.GetText()) == 0;
    File.Close();
    Pending = false;
    return named ? 0 : 1;
  }
  File.Close();
  if (!platform::MoveFileOver(TemporaryPath.GetText(), Target.GetText())) {
    Abandon();
    return 1;
  }
  Pending = false;
  return 0;
}

void EStagedFile::Abandon() {
  File.Close();
  if (!Pending) return;
  Pending = false;
  // An unnamed file vanished when it was closed.
  if (Unnamed) return;
  platform::RemoveFile(TemporaryPath.GetText());
}
