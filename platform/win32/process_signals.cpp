/*
 * Forwards Ctrl+C and Ctrl+Break from the console to a caller's atomic flag. CatchInterrupt
 * installs the handler with a flag and removes it with null. OnControl runs on a system thread, so
 * the flag pointer is itself atomic, and returning FALSE passes other events on.
 */
#include "platform/process_signals.h"

#include <windows.h>

namespace platform {
namespace {

std::atomic<std::atomic<bool>*> InterruptFlag{nullptr};

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::atomic<bool>* flag = InterruptFlag.load();
  if (!flag) return FALSE;
  flag->store(true);
  return TRUE;
}

}  // namespace

void IgnoreFileSizeSignal() {}

void CatchInterrupt(std::atomic<bool>* flag) {
  InterruptFlag.store(flag);
  if (flag) {
    SetConsoleCtrlHandler(OnControl, TRUE);
  } else {
    SetConsoleCtrlHandler(OnControl, FALSE);
  }
}

}  // namespace platform
