// The words of the login protocol as the server writes and logs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "login_options.h"

namespace login_server {

// The words of a line, split at blanks; runs of blanks count as one.
std::vector<std::string> SplitWords(std::string_view line);

// True when the word is the command, letter case aside.
bool IsCommand(const std::string& word, const char* command);

// "220 NAME HVLOGIN {MECHANISMS} {FLAG}" and CR LF; the flag is left out for TlsPolicy::kNone.
std::string Greeting(const std::string& serverName, const std::string& mechanisms, TlsPolicy tls);

// The final reply to END: 250 with the session id, render node, RFB password, shared flag and
// (unless left out) the render TLS flag, or 251 with the configured text.
std::string FinalReply(const LoginOptions& options, const std::string& sessionId,
                       const std::string& rfbPassword);

// How lines appear in the log. The data of AUTH and SASL requests and of 334 challenges (a
// PLAIN response holds the password) and the RFB password of a 250 reply are replaced by a
// note; other lines are shown printable and shortened.
std::string DescribeRequest(std::string_view line);
std::string DescribeReply(std::string_view line);

}  // namespace login_server
