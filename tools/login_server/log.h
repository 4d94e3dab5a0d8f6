// The server's log: one line per event on standard output, written at once so that a test or a
// user watching the output sees each exchange as it happens.
#pragma once

#include <string>
#include <string_view>

namespace login_server {

void LogLine(const std::string& text);

// The bytes as one printable line: controls and bytes above 126 as \xNN, at most max bytes
// shown, with a note of how many more there were.
std::string Printable(std::string_view bytes, size_t max = 200);

}  // namespace login_server
