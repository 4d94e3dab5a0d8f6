/*
 * Parses the login server's greeting in two passes over the same line. ParseReply's tokens confirm
 * the 220 code and the HVLOGIN word and give the host. A split on braces then yields the mechanism
 * list as the second piece and the optional TLS flag as the fourth. Faults come back as a
 * GreetingFault holding an error code and trace text. The result is built in a local and moved
 * into *greeting only when every check has passed, so a refused line leaves the caller's Greeting
 * untouched.
 */
#include "login/greeting.h"

#include <vector>

#include "login/login_errors.h"
#include "login/reply.h"

namespace hvcb {
namespace {

// The pieces between braces, empty ones kept, so that "{}" is an empty mechanism list and the
// TLS flag is always the fourth piece: "220 h HVLOGIN ", "PLAIN GSSAPI", " ", "OPTIONAL", "".
std::vector<std::string> BracePieces(const std::string& line) {
  // Starting with one piece puts the text before the first brace in pieces[0]; a line with no
  // brace stays a single piece and is refused for lacking mechanisms.
  std::vector<std::string> pieces(1);
  for (const char c : line) {
    if (c == '{' || c == '}')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

// Strips only blanks, not tabs, at both ends: "  a b " becomes "a b", and an all-blank string
// becomes empty.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<GreetingFault> ParseGreeting(const std::string& line, Greeting* greeting) {
  const Reply reply = ParseReply(line);
  if (reply.tokens.size() < 3 || reply.tokens[0] != "220" || reply.tokens[2] != "HVLOGIN")
    return GreetingFault{kReplyError, "server sent something we could not parse"};
  Greeting parsed;
  parsed.host = reply.tokens[1];

  const std::vector<std::string> pieces = BracePieces(line);
  if (pieces.size() < 2 || Trimmed(pieces[1]).empty())
    return GreetingFault{kNoMechanisms, "server did not advertise any mechanisms"};
  parsed.mechanisms = Trimmed(pieces[1]);

  // A flag piece shorter than two characters is skipped, so tls keeps its default kAbsent.
  if (pieces.size() >= 4 && pieces[3].size() >= 2) {
    const std::string flag = Trimmed(pieces[3]);
    // A flag of two words, such as "OPTIONAL X", is refused; the comparisons below are exact and
    // case-sensitive.
    if (flag.empty() || flag.find(' ') != std::string::npos)
      return GreetingFault{kReplyError, "Could not parse TLS flags in server greeting"};
    parsed.tlsFlagText = flag;
    if (flag == "REQUIRED")
      parsed.tls = TlsFlag::kRequired;
    else if (flag == "OPTIONAL")
      parsed.tls = TlsFlag::kOptional;
    else if (flag == "DISABLED")
      parsed.tls = TlsFlag::kDisabled;
    else
      return GreetingFault{kReplyError, "Could not parse TLS flag in server greeting"};
  }
  *greeting = std::move(parsed);
  return std::nullopt;
}

// In "GSSAPI PLAIN", PLAIN is found at 7 after a blank and ends at the string's end, so it counts;
// in "XPLAIN" the hit at 1 follows 'X', so the search resumes past it.
bool NamesMechanism(const std::string& mechanisms, const std::string& name) {
  size_t at = 0;
  while ((at = mechanisms.find(name, at)) != std::string::npos) {
    const size_t end = at + name.size();
    if ((at == 0 || mechanisms[at - 1] == ' ') &&
        (end == mechanisms.size() || mechanisms[end] == ' '))
      return true;
    at = end;
  }
  return false;
}

}  // namespace hvcb
