/*
 * Requests and releases a one-millisecond system timer period; each RaiseTimerResolution call must
 * be matched by one RestoreTimerResolution.
 */
#include "platform/timer_resolution.h"

#include <windows.h>
#include <mmsystem.h>

namespace platform {
namespace {
constexpr UINT OneMillisecond = 1;
}

void RaiseTimerResolution() { timeBeginPeriod(OneMillisecond); }
void RestoreTimerResolution() { timeEndPeriod(OneMillisecond); }

}  // namespace platform
