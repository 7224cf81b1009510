#include "files/staged_file.h"

#include "core/path.h"
#include "platform/file_error.h"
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

EString TemporaryName() {
  return EString::Format("%s%lu-%lu%s", TemporaryPrefix, ProcessNumber(), NextCounter(), TemporarySuffix);
}

}  // namespace

EStagedFile::~EStagedFile() { Abandon(); }

int EStagedFile::Open(const EString& target) {
  Abandon();
  Wide = false;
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
  if (OpenNamed(directory) != 0) return 1;
  Target = target;
  return 0;
}

int EStagedFile::Open(const EWideString& target, const EWideString& stageDirectory) {
  Abandon();
  Wide = true;
  // A target that lost its path for want of memory would be named wrong
  // when the file is put in place.
  WideTarget = target;
  if (WideTarget.GetLength() != target.GetLength()) return 1;
  if (File.CreateUnnamed(stageDirectory) == 0) {
    WideTemporaryPath = EWideString();
    Pending = true;
    Unnamed = true;
    return 0;
  }
  return OpenNamed(stageDirectory);
}

int EStagedFile::OpenNamed(const EString& directory) {
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    EString candidate = directory + TemporaryName();
    // Created only if new, so there is nothing to probe first; a failure
    // other than a name in use ends the attempts.
    if (File.CreateNew(candidate.GetText()) != 0) {
      if (platform::PathExists(candidate.GetText())) continue;
      return 1;
    }
    TemporaryPath = candidate;
    Pending = true;
    Unnamed = false;
    return 0;
  }
  return 1;
}

int EStagedFile::OpenNamed(const EWideString& directory) {
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    const EWideString name(TemporaryName());
    EWideString candidate = directory + name;
    // A name or a folder lost for want of memory would put it elsewhere.
    if (name.IsEmpty() || candidate.GetLength() != directory.GetLength() + name.GetLength()) return 1;
    if (File.CreateNew(candidate) != 0) {
      if (platform::PathExists(candidate.GetText())) continue;
      return 1;
    }
    WideTemporaryPath = candidate;
    // Without its path it could be neither moved in nor removed.
    if (WideTemporaryPath.GetLength() != candidate.GetLength()) {
      File.Close();
      platform::RemoveFile(candidate.GetText());
      return 1;
    }
    Pending = true;
    Unnamed = false;
    return 0;
  }
  return 1;
}

int EStagedFile::Commit() {
  if (!Pending) return 1;
  if (Unnamed) {
    const bool named = (Wide ? File.NameAs(WideTarget) : File.NameAs(Target.GetText())) == 0;
    const std::uint32_t error = platform::LastSystemError();
    File.Close();
    Pending = false;
    if (!named) platform::RestoreLastSystemError(error);
    return named ? 0 : 1;
  }
  bool moved;
  if (Wide) {
    // Moved while still open: Windows then needs no second open by name.
    moved = File.MoveOver(WideTarget) == 0;
    const std::uint32_t error = platform::LastSystemError();
    File.Close();
    platform::RestoreLastSystemError(error);
  } else {
    File.Close();
    moved = platform::MoveFileOver(TemporaryPath.GetText(), Target.GetText());
  }
  if (!moved) {
    // The cause of the failed move, not of the cleanup.
    const std::uint32_t error = platform::LastSystemError();
    Abandon();
    platform::RestoreLastSystemError(error);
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
  if (Wide) {
    platform::RemoveFile(WideTemporaryPath.GetText());
  } else {
    platform::RemoveFile(TemporaryPath.GetText());
  }
}
