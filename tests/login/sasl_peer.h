#pragma once

#include <sasl/sasl.h>

#include <map>
#include <string>

namespace logintest {

class LoginPeer;

// The server side of SASL for the scripted login peer, through real Cyrus SASL: PLAIN checks
// the password against the test's table of users; DIGEST-MD5 (which can protect the lines
// that follow with a security layer) takes the same users from a sasldb file of the test.
class SaslPeer {
 public:
  // `folder` holds the sasldb file; `maxStrength` caps the security layer the server offers.
  SaslPeer(const std::map<std::string, std::string>& users, const std::string& folder,
           unsigned maxStrength = 256);
  ~SaslPeer();
  SaslPeer(const SaslPeer&) = delete;
  // Starts Cyrus SASL's server library for the process. Call it on the test's own thread before
  // any script runs: starting it on a script's thread while the client library is ended on the
  // test's thread would race inside the plug-ins' shared state.
  static void InitialiseLibrary();
  SaslPeer& operator=(const SaslPeer&) = delete;

  // Serves the exchange that starts with the client's AUTH line: challenges as "334", then
  // "235" when the library accepts or "505" when it refuses. True when accepted.
  bool Authenticate(LoginPeer& peer, const std::string& authLine);
  sasl_conn_t* Connection() const { return conn_; }
  // The negotiated strength after acceptance (above 0: a security layer is on).
  unsigned Strength() const;

 private:
  static int CheckPassword(sasl_conn_t*, void* self, const char* user, const char* password,
                           unsigned length, struct propctx*);
  static int GetOption(void* self, const char* plugin, const char* option, const char** result,
                       unsigned* length);

  std::map<std::string, std::string> users_;
  std::string sasldbPath_;
  sasl_callback_t callbacks_[3];
  sasl_conn_t* conn_ = nullptr;
};

}  // namespace logintest
