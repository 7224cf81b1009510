// Modal message boxes without an owner window. Texts are UTF-8.
#pragma once

namespace platform {

enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageIcon { None, Information, Warning, Error, Question };

// Results use the Windows numbering.
constexpr int AnswerFailed = 0;
constexpr int AnswerOk = 1;
constexpr int AnswerCancel = 2;
constexpr int AnswerYes = 6;
constexpr int AnswerNo = 7;

struct MessageBoxRequest {
  const char* Caption;
  const char* Text;
  MessageButtons Buttons;
  MessageIcon Icon;
  bool Foreground;  // bring the box to the foreground
};

// Windows: MessageBoxW. POSIX: the question on stderr, answered from the
// terminal when there is one, otherwise the safe default (No, Cancel, OK).
int ShowMessageBox(const MessageBoxRequest& request);

// Test hook: while set, the hook answers instead of the user.
using MessageBoxHook = int (*)(const MessageBoxRequest& request, void* context);
void SetMessageBoxHook(MessageBoxHook hook, void* context);

}  // namespace platform
