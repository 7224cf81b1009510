#include "platform/file_faults.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<std::uint64_t> Target{0};  // 0: disarmed
std::atomic<std::uint64_t> Counted{0};
std::atomic<std::uint32_t> Kinds{0};
std::atomic<bool> Sticky{false};
std::atomic<bool> Injected{false};
std::atomic<FileError> Cause{FileError::Other};

}  // namespace

void FailFileOperation(std::uint64_t nth, FileError cause, std::uint32_t kinds, bool sticky) {
  Target.store(0);
  Counted.store(0);
  Kinds.store(kinds);
  Sticky.store(sticky);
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
  if (count < target || (count > target && !Sticky.load())) return false;
  Injected.store(true);
  SetLastFileError(Cause.load());
  return true;
}

}  // namespace platform
