/*
 * Parses a host with an optional display or port after the first colon into a host name and a TCP
 * port.
 */
#include "core/host_display.h"

#include <climits>
#include <cstdlib>

bool SplitHostDisplay(const std::string& text, std::string* host, int* port, size_t maxLength) {
  if (text.size() > maxLength) return false;
  const size_t colon = text.find(':');
  long number = 0;
  if (colon == std::string::npos) {
    *host = text.substr(0, 250);
  } else {
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    number = std::strtol(digits.c_str(), nullptr, 10);
    if (number > INT_MAX) return false;  // no port, and no multiplexer port and display either
    *host = text.substr(0, colon);
  }
  *port = number < 100 ? static_cast<int>(5900 + number) : static_cast<int>(number);
  return true;
}
