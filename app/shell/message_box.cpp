/*
 * Derives the message-box caption from the running executable's path, and shows UTF-8 text in an
 * OK box under that caption.
 */
#include "app/shell/message_box.h"

#include "app/ui/wide_text.h"

namespace shell {

std::wstring ApplicationTitle() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length < MAX_PATH ? length : MAX_PATH);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  // For example, C:\app\patch.exe gives patch; the dot > 0 test leaves a name such as .cfg whole
  // rather than empty.
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

void ShowMessage(HWND owner, const std::string& text, UINT icon) {
  MessageBoxW(owner, ui::WidenUtf8(text.c_str()).c_str(), ApplicationTitle().c_str(), MB_OK | icon);
}

}  // namespace shell
