/*
 * Forwards each trace text to the set hook and context, or drops it.
 */
#include "codec/trace.h"

namespace {
EKURATraceHook Hook = nullptr;
void* HookContext = nullptr;
}  // namespace

void ekuraTrace(const char* text) {
  if (Hook) Hook(text, HookContext);
}

void ekuraSetTraceHook(EKURATraceHook hook, void* context) {
  Hook = hook;
  HookContext = context;
}
