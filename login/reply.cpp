/*
 * Splits a login-server reply line into blank-separated tokens, keeping at most Reply::kMaxTokens
 * of them, and reads the first token either as a decimal reply code or as a 4xx/5xx error code.
 */
#include "login/reply.h"

namespace hvcb {

Reply ParseReply(const std::string& line) {
  Reply reply;
  reply.line = line;
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const size_t end = line.find(' ', at);
    // The limit is checked only when another token has been found, so it is the 21st token that
    // sets tooManyTokens; trailing blanks never set it.
    if (reply.tokens.size() == Reply::kMaxTokens) {
      reply.tooManyTokens = true;
      break;
    }
    reply.tokens.push_back(line.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return reply;
}

int Reply::Code() const {
  // Tokens of more than nine digits could overflow int, so they count as not a number.
  if (tokens.empty() || tokens[0].empty() || tokens[0].size() > 9) return 0;
  int value = 0;
  for (const char c : tokens[0]) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool Reply::IsErrorCode() const {
  return !tokens.empty() && tokens[0].size() == 3 && (tokens[0][0] == '4' || tokens[0][0] == '5');
}

}  // namespace hvcb
