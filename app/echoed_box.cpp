/*
 * Echoes the box text to standard output when a display exists, then shows the box itself.
 */
#include "app/echoed_box.h"

#include "platform/debug_output.h"

platform::MessageResult ShowEchoedBox(platform::MessageKind kind, const std::string& caption,
                                      const std::string& text) {
  if (!platform::IsHeadless()) platform::ConsoleOutput("halvora: " + text + "\n");
  return platform::ShowMessageBox(kind, caption, text);
}
