/*
 * Arms and runs a process-wide fault counter that the file seams consult before each operation.
 * FailFileOperation resets the shared atomics; FileOperationRefused counts matching operations
 * and, at the armed count, either ends the process or records the injection and sets the thread's
 * last file error.
 */
#include "platform/file_faults.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::atomic<std::uint64_t> Target{0};  // 0: disarmed
std::atomic<std::uint64_t> Counted{0};
std::atomic<std::uint32_t> Kinds{0};
std::atomic<FileFaultMode> Mode{FileFaultMode::Once};
std::atomic<bool> Injected{false};
std::atomic<FileError> Cause{FileError::Other};

}  // namespace

void FailFileOperation(std::uint64_t nth, FileError cause, FileFaultMode mode, std::uint32_t kinds) {
  // Target goes to 0 first and gets its new value last, so an operation running meanwhile sees the
  // hook disarmed while the other fields change.
  Target.store(0);
  Counted.store(0);
  Kinds.store(kinds);
  Mode.store(mode);
  Injected.store(false);
  Cause.store(cause);
  Target.store(nth);
}

std::uint64_t CountedFileOperations() { return Counted.load(); }

bool FileFailureInjected() { return Injected.load(); }

bool FileOperationRefused(FileOperation operation) {
  const std::uint64_t target = Target.load(std::memory_order_relaxed);
  if (target == 0) return false;
  if ((Kinds.load() & static_cast<std::uint32_t>(operation)) == 0) return false;
  const std::uint64_t count = Counted.fetch_add(1) + 1;
  const FileFaultMode mode = Mode.load();
  // With nth 3, counts 1 and 2 pass and 3 fails; after that, 4 and later pass unless the mode is
  // Sticky.
  if (count < target || (count > target && mode != FileFaultMode::Sticky)) return false;
  // _Exit ends the process without running destructors or atexit handlers, as a kill would.
  if (mode == FileFaultMode::EndProcess) std::_Exit(FaultEndedProcess);
  Injected.store(true);
  SetLastFileError(Cause.load());
  return true;
}

}  // namespace platform
