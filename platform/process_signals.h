// The signals a command-line program deals with itself: the file-size
// limit, which should fail a write rather than kill the process, and the
// interrupt key, which a long operation turns into a cancel.
#pragma once

#include <atomic>

namespace platform {

// A write past the process's file-size limit then fails with "file too
// large" (a NoSpace cause) instead of killing the process (SIGXFSZ).
// Windows has no such limit: nothing to do.
void IgnoreFileSizeSignal();

// While `flag` is set here, the interrupt key (SIGINT, Ctrl-C) sets it to
// true instead of ending the process; null restores the default. `flag`
// must outlive its use here.
void CatchInterrupt(std::atomic<bool>* flag);

}  // namespace platform
