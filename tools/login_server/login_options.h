// The login server's command line. Secrets never come from here: the users' passwords and the
// RFB password are read from files or the environment (credentials.h), so that they do not
// show in the process list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace login_server {

// What the greeting says about STARTTLS; kNone leaves the flag out of the greeting.
enum class TlsPolicy { kRequired, kOptional, kDisabled, kNone };

// The points of a login at which the server can be told to answer with an error code or to
// fall silent.
enum class Step {
  kGreeting,
  kStartTls,
  kTlsHandshake,  // after the 220 to STARTTLS; only for --stall-at
  kAuth,
  kSasl,
  kTermparms,   // either form of TERMPARMS
  kTermparms6,  // only the six-argument form
  kParam,
  kScreen,
  kEnd,
};
const char* StepName(Step step);

// An error reply that replaces the server's answer at a step.
struct Failure {
  Step step;
  int code;
  std::string text;
};

struct LoginOptions {
  std::string address = "127.0.0.1";
  int port = 6666;
  std::string portFile;   // the port actually bound is written here
  std::string statsFile;  // when the last client was accepted is written here
  int logins = 0;         // connections to serve before ending; 0: until killed
  int timeoutSeconds = 30;
  std::string serverName;  // empty: this host's name
  std::string service = "HOST";
  std::string mechanisms = "PLAIN";
  std::optional<TlsPolicy> tls;  // unset: optional with a certificate, none without
  std::string certFile, keyFile;
  int tlsMin = 0, tlsMax = 0;  // protocol version numbers of OpenSSL; 0: the library's choice
  std::string greetingFile;
  std::string usersFile;
  std::string user;  // one more user, whose password is in HALVORA_LOGIN_PASSWORD
  std::string sasldbFile;
  std::string keytabFile;
  int maxSsf = 256;
  std::string sessionId;  // empty: "session" and the login's number
  std::string renderNode = "127.0.0.1:5900";
  std::string rfbPasswordFile;
  bool shared = false;
  bool renderTls = false;
  bool omitRenderTls = false;
  std::optional<std::string> reply251;
  std::vector<Failure> failures;
  std::optional<Step> stallAt;
  bool verbose = false;

  TlsPolicy EffectiveTls() const {
    return tls ? *tls : certFile.empty() ? TlsPolicy::kNone : TlsPolicy::kOptional;
  }
  const Failure* FailureAt(Step step) const;
};

// Parses the arguments; on failure returns false with *error set. *help is set for --help.
bool ParseLoginOptions(const std::vector<std::string>& args, LoginOptions* options, bool* help,
                       std::string* error);
const char* LoginUsage();

}  // namespace login_server
