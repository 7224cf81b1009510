// The library's debug-trace hook for the codec's warnings: an empty routine
// unless a hook is set (tests set one to see the texts).
#pragma once

using EKURATraceHook = void (*)(const char* text, void* context);

void ekuraTrace(const char* text);
void ekuraSetTraceHook(EKURATraceHook hook, void* context);
