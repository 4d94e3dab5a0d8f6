/*
 * Turns a login error code into fixed English text by indexing a table whose positions follow the
 * LoginError numbering from 0 to 21.
 */
#include "login/login_errors.h"

namespace hvcb {
namespace {

constexpr const char* kTexts[] = {
    "No error",
    "Error in reply from server",
    "Error encoding sasl data to server",
    "Error decoding sasl data from server",
    "Error received from server",
    "Timeout in communicating with server",
    "Connection refused by server",
    "Input/output error in communication",
    "Not connected to server",
    "Local authentication error",
    "Server does not support any security mechanisms",
    "TLS/SSL not available on server",
    "TLS/SSL required by server",
    "TLS/SSL initialization failed",
    "TLS/SSL handshake failed",
    "Error in Kerberos layer",
    "Invalid input",
    "Unknown username",
    "Password incorrect",
    "Password has expired",
    "Account has been revoked",
    "TLS/SSL not available on server; the password is not sent in clear text",
};

}  // namespace

const char* LoginErrorText(int code) {
  // Negative codes and codes past the 22 entries, such as 22 or -1, get the fallback text instead
  // of reading outside the table.
  if (code < 0 || code >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
    return "Unknown error";
  return kTexts[code];
}

}  // namespace hvcb
