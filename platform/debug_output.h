// The debugger output: where the library sends its leak report and its few
// diagnostics. Texts are UTF-8.
#pragma once

namespace platform {

// Windows: OutputDebugStringW. POSIX: stderr when KURA_DEBUG is set.
void DebugOutput(const char* text);

// Test hook: while set, every text goes to the hook instead.
using DebugOutputHook = void (*)(const char* text, void* context);
void SetDebugOutputHook(DebugOutputHook hook, void* context);

}  // namespace platform
