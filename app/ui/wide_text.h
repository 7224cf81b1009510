// UTF-8 and system-code-page texts as the UTF-16 the window functions take.
#pragma once

#include <string>

namespace ui {

std::wstring WidenUtf8(const char* text);
std::string NarrowToUtf8(const wchar_t* text);
// Bytes in the system ANSI code page (paths, registry texts) as UTF-8.
std::string AnsiToUtf8(const char* text);

}  // namespace ui
