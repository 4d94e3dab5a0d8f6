/*
 * Drains OpenSSL's per-thread error queue; each entry is formatted into a 256-byte buffer, so
 * longer messages are cut short.
 */
#include "server_support/tls_errors.h"

#include <openssl/err.h>

namespace server_support {

std::string TlsErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no details" : text;
}

}  // namespace server_support
