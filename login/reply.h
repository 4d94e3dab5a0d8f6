#pragma once

#include <string>
#include <vector>

namespace hvcb {

// One reply line of the login server, split at blanks. A reply code is compared as a whole
// token, so "2200" is not "220".
struct Reply {
  static constexpr size_t kMaxTokens = 20;

  std::string line;
  std::vector<std::string> tokens;  // at most kMaxTokens
  bool tooManyTokens = false;       // the line had more than kMaxTokens

  bool Is(const char* code) const { return !tokens.empty() && tokens[0] == code; }
  // The decimal value of the first token; 0 when it is not a number.
  int Code() const;
  // The line from its fourth character on (the blank after the code included).
  std::string Text() const { return line.size() > 3 ? line.substr(3) : std::string(); }
  // 4xx and 5xx replies carry free text, whose words are not fields.
  bool IsErrorCode() const;
};

Reply ParseReply(const std::string& line);

}  // namespace hvcb
