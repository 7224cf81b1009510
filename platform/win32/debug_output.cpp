/*
 * Sends debug text to the installed hook, or to the debugger as UTF-16 when there is none; setting
 * a null hook restores the debugger path.
 */
#include "platform/debug_output.h"

#include "platform/win32/wide_text.h"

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
  OutputDebugStringW(WideFromUtf8(text).c_str());
}

void SetDebugOutputHook(DebugOutputHook hook, void* context) {
  Hook = hook;
  HookContext = context;
}

}  // namespace platform
