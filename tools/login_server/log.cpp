/*
 * Writes log lines to standard output and turns arbitrary bytes into a bounded, escaped line.
 */
#include "log.h"

#include <cstdio>

namespace login_server {

void LogLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Printable(std::string_view bytes, size_t max) {
  std::string out;
  const size_t shown = bytes.size() < max ? bytes.size() : max;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, so a literal "\x" in the input cannot be mistaken for an
    // escape. Example: LF becomes \x0a and a backslash becomes \x5c.
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // Example: 250 bytes with max 200 end with "... (50 more bytes)".
  if (shown < bytes.size()) out += "... (" + std::to_string(bytes.size() - shown) + " more bytes)";
  return out;
}

}  // namespace login_server
