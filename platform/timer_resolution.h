// The resolution of the system timer that Sleep and timed waits follow.
#pragma once

namespace platform {

// Windows: timeBeginPeriod(1) / timeEndPeriod(1), so that short sleeps last
// about what they ask for. POSIX timers are fine-grained already: nothing.
void RaiseTimerResolution();
void RestoreTimerResolution();

}  // namespace platform
