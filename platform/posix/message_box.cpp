/*
 * Shows a message as text on stderr, unless a hook installed with SetMessageBoxHook takes the
 * request instead. Without a terminal on stdin, a question gets the most cautious answer instead
 * of waiting.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {
MessageBoxHook Hook = nullptr;
void* HookContext = nullptr;

// The cautious answer: No for yes/no, Cancel when cancel is offered, Failed for an unknown button
// set.
int SafeDefault(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return AnswerOk;
    case MessageButtons::YesNo: return AnswerNo;
    case MessageButtons::YesNoCancel: return AnswerCancel;
  }
  return AnswerFailed;
}
}  // namespace

int ShowMessageBox(const MessageBoxRequest& request) {
  if (Hook) return Hook(request, HookContext);

  std::fprintf(stderr, "%s\n%s\n", request.Caption ? request.Caption : "", request.Text ? request.Text : "");
  if (request.Buttons == MessageButtons::Ok || !isatty(STDIN_FILENO)) return SafeDefault(request.Buttons);

  const bool withCancel = request.Buttons == MessageButtons::YesNoCancel;
  for (;;) {
    std::fputs(withCancel ? "[y]es / [n]o / [c]ancel? " : "[y]es / [n]o? ", stderr);
    std::fflush(stderr);
    char line[32];
    if (!std::fgets(line, sizeof line, stdin)) return SafeDefault(request.Buttons);
    // Only the first character counts, so "yes" and "Y" both answer yes; an unrecognized line asks
    // again.
    switch (line[0]) {
      case 'y': case 'Y': return AnswerYes;
      case 'n': case 'N': return AnswerNo;
      case 'c': case 'C':
        if (withCancel) return AnswerCancel;
        break;
      default: break;
    }
  }
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  Hook = hook;
  HookContext = context;
}

}  // namespace platform
