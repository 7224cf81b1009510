// The patcher's message boxes: an OK button, an icon, and the application's
// title as caption. No title string is provided, so the title is the
// executable's file name without its extension, as the framework's
// application title would be.
#pragma once

#include <windows.h>

#include <string>

namespace shell {

// The executable's file name without its extension.
std::wstring ApplicationTitle();
// Shows `text` (UTF-8) with `icon` (MB_ICONINFORMATION, MB_ICONERROR) over
// `owner` (may be null) until the user closes it.
void ShowMessage(HWND owner, const std::string& text, UINT icon);

}  // namespace shell
