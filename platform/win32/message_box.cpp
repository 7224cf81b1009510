/*
 * Shows a message box built from a MessageBoxRequest, converting text and caption from UTF-8 and
 * mapping the buttons, icon and foreground flag onto Win32 style bits. While a hook set by
 * SetMessageBoxHook is non-null, it takes every call with its context, and no window appears.
 */
#include "platform/message_box.h"

#include "platform/win32/wide_text.h"

namespace platform {
namespace {
MessageBoxHook Hook = nullptr;
void* HookContext = nullptr;

UINT StyleOf(const MessageBoxRequest& request) {
  UINT style = 0;
  switch (request.Buttons) {
    case MessageButtons::Ok: style |= MB_OK; break;
    case MessageButtons::YesNo: style |= MB_YESNO; break;
    case MessageButtons::YesNoCancel: style |= MB_YESNOCANCEL; break;
  }
  switch (request.Icon) {
    case MessageIcon::None: break;
    case MessageIcon::Information: style |= MB_ICONINFORMATION; break;
    case MessageIcon::Warning: style |= MB_ICONWARNING; break;
    case MessageIcon::Error: style |= MB_ICONERROR; break;
    case MessageIcon::Question: style |= MB_ICONQUESTION; break;
  }
  if (request.Foreground) style |= MB_SETFOREGROUND;
  return style;
}
}  // namespace

int ShowMessageBox(const MessageBoxRequest& request) {
  // The hook's return value stands in for the button the box would have returned.
  if (Hook) return Hook(request, HookContext);
  return MessageBoxW(nullptr, WideFromUtf8(request.Text).c_str(), WideFromUtf8(request.Caption).c_str(),
                     StyleOf(request));
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  Hook = hook;
  HookContext = context;
}

}  // namespace platform
