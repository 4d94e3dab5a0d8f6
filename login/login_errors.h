#pragma once

namespace hvcb {

// Error codes of the login client; the session start turns them into user messages.
enum LoginError : int {
  kNoError = 0,
  kReplyError = 1,
  kSaslEncodeError = 2,
  kSaslDecodeError = 3,
  kServerError = 4,
  kTimeoutError = 5,
  kConnectionRefused = 6,
  kIoError = 7,
  kNotConnected = 8,
  kLocalAuthError = 9,
  kNoMechanisms = 10,
  kTlsNotAvailable = 11,
  kTlsRequired = 12,
  kTlsInitFailed = 13,
  kTlsHandshakeFailed = 14,
  kKerberosError = 15,
  kInvalidInput = 16,
  kUnknownUser = 17,
  kPasswordIncorrect = 18,
  kPasswordExpired = 19,
  kAccountRevoked = 20,
  // The password would have crossed the network in clear text.
  kClearTextRefused = 21,
};

// The fixed English text of a code; "Unknown error" for a code outside the table.
const char* LoginErrorText(int code);

}  // namespace hvcb
