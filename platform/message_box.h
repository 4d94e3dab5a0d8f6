#pragma once

#include <functional>
#include <string>

namespace platform {

enum class MessageKind { Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageResult { Ok, Cancel, Yes, No };

// Shows a message box and returns the button chosen. Without a display (Qt's offscreen
// platform or no GUI application) the caption and text go to standard error and the default
// button is the answer, so that scripts never hang; HALVORA_HEADLESS_ANSWER (ok, cancel, yes or
// no) picks another of the box's buttons instead. From a thread other than the GUI thread
// the box is queued to the GUI thread and the default is returned at once: the update thread
// must never wait for the user while the window thread may be joining it.
MessageResult ShowMessageBox(MessageKind kind, const std::string& caption, const std::string& text,
                             MessageButtons buttons = MessageButtons::Ok,
                             MessageResult defaultButton = MessageResult::Ok);

using MessageBoxHandler =
    std::function<MessageResult(MessageKind, const std::string& caption, const std::string& text,
                                MessageButtons, MessageResult defaultButton)>;
// Tests install a handler that records boxes; an empty handler restores the default.
void SetMessageBoxHandler(MessageBoxHandler handler);

// True when no real display is in use.
bool IsHeadless();

// The most severe warning or error box shown so far (questions do not count); the program's
// exit status reflects it.
MessageKind WorstMessageShown();
bool AnyWarningOrErrorShown();

}  // namespace platform
