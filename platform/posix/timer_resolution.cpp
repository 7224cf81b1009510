/*
 * Both calls are empty on POSIX, so callers can pair them unconditionally.
 */
#include "platform/timer_resolution.h"

namespace platform {

void RaiseTimerResolution() {}
void RestoreTimerResolution() {}

}  // namespace platform
