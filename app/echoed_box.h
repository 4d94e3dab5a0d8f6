#pragma once

#include <string>

#include "platform/message_box.h"

// A message box about what the user started the program with (its command line, its message
// file). The box is for users who started the program from their desktop; with a display the
// text also goes to standard output, as "halvora: <text>", for those who typed the command.
// Without a display the box itself is written to standard error.
platform::MessageResult ShowEchoedBox(platform::MessageKind kind, const std::string& caption,
                                      const std::string& text);
