/*
 * Builds the server's greeting and final reply lines and turns request and reply lines into log
 * text. SplitWords feeds every describer. The first word is matched with IsCommand or an exact
 * reply code. Words that may hold credentials are replaced by a length note, and Printable
 * shortens what remains.
 */
#include "protocol.h"

#include <strings.h>

#include "log.h"

namespace login_server {

namespace {

std::string DataNote(size_t characters) {
  return "[" + std::to_string(characters) + " characters of data]";
}

// Null for kNone, which tells Greeting to leave the flag group out entirely.
const char* FlagText(TlsPolicy tls) {
  switch (tls) {
    case TlsPolicy::kRequired:
      return "REQUIRED";
    case TlsPolicy::kOptional:
      return "OPTIONAL";
    case TlsPolicy::kDisabled:
      return "DISABLED";
    case TlsPolicy::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  // Leading, trailing and repeated blanks yield no empty words: "  a  b " gives {"a", "b"}.
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool IsCommand(const std::string& word, const char* command) {
  return strcasecmp(word.c_str(), command) == 0;
}

std::string Greeting(const std::string& serverName, const std::string& mechanisms, TlsPolicy tls) {
  std::string line = "220 " + serverName + " HVLOGIN {" + mechanisms + "}";
  if (const char* flag = FlagText(tls)) line += std::string(" {") + flag + "}";
  return line + "\r\n";
}

std::string FinalReply(const LoginOptions& options, const std::string& sessionId,
                       const std::string& rfbPassword) {
  // A configured 251 text replaces the whole 250 reply, session id and password included.
  if (options.reply251) return "251 " + *options.reply251;
  // With every field set this gives e.g. "250 S1 node7 pw 1" and then " 0" or " 1" for render TLS
  // unless that is left out.
  std::string reply = "250 " + sessionId + " " + options.renderNode + " " + rfbPassword + " " +
                      (options.shared ? "1" : "0");
  if (!options.omitRenderTls) reply += options.renderTls ? " 1" : " 0";
  return reply;
}

std::string DescribeRequest(std::string_view line) {
  const std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return Printable(line);
  if (IsCommand(words[0], "AUTH") || IsCommand(words[0], "SASL")) {
    const bool auth = IsCommand(words[0], "AUTH");
    std::string text = Printable(words[0], 16);
    // For SASL every word after the command counts as data; for AUTH the mechanism is shown and
    // data starts at the third word, so "AUTH PLAIN abc" logs as "AUTH PLAIN [3 characters of
    // data]".
    size_t data = words.size() > 1 ? 1 : words.size();
    if (auth && words.size() > 1) {
      text += " " + Printable(words[1], 40);
      data = 2;
    }
    size_t characters = 0;
    for (size_t i = data; i < words.size(); ++i) characters += words[i].size();
    if (data < words.size()) text += " " + DataNote(characters);
    return text;
  }
  static const char* kKnown[] = {"STARTTLS", "TERMPARMS", "PARAM", "SCREEN", "END"};
  for (const char* known : kKnown)
    if (IsCommand(words[0], known)) return Printable(line);
  // Something this server does not know: only its first word, in case it is a secret typed
  // into the wrong place.
  return Printable(words[0], 40) + " [" + std::to_string(line.size()) + " characters in all]";
}

std::string DescribeReply(std::string_view line) {
  std::vector<std::string> words = SplitWords(line);
  // The count leaves out "334 ": "334 abcd" is noted as 4 characters.
  if (words.size() >= 2 && words[0] == "334") return "334 " + DataNote(line.size() - 4);
  if (words.size() >= 4 && words[0] == "250") {
    // Word 3 is the RFB password in the layout FinalReply writes; the words are then rejoined with
    // single blanks.
    words[3] = "[RFB password]";
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return Printable(text);
  }
  return Printable(line);
}

}  // namespace login_server
