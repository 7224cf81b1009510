/*
 * Sends debug text to the hook while one is set; otherwise to stderr, but only when KURA_DEBUG is
 * set in the environment.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
DebugOutputHook Hook = nullptr;
void* HookContext = nullptr;
}  // namespace

void DebugOutput(const char* text) {
  if (!text) return;
  if (Hook) {
    Hook(text, HookContext);
    return;
  }
  if (std::getenv("KURA_DEBUG")) std::fputs(text, stderr);
}

void SetDebugOutputHook(DebugOutputHook hook, void* context) {
  Hook = hook;
  HookContext = context;
}

}  // namespace platform
