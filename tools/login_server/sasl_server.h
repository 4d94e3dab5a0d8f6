// The server side of SASL through Cyrus SASL. The library is set up with this server's own
// answers to every option it asks for, so that neither the system's SASL configuration nor
// its /etc/sasldb2 ever takes part: PLAIN is checked against the server's user table, or
// against a sasldb of its own; GSSAPI uses the keytab the server was given.
#pragma once

#include <sasl/sasl.h>

#include <string>

#include "credentials.h"

namespace login_server {

struct SaslSetup {
  std::string mechanisms;  // the mechanisms offered; SASL loads no others
  std::string sasldbFile;  // empty: no sasldb
  const UserTable* users = nullptr;
  bool verbose = false;  // also pass on the library's debug messages
};

// Initialises the SASL server library once for the process (its callbacks are global to the
// library, hence process-wide state). The setup must outlive every SaslExchange. The library
// is never ended: some of its plug-ins keep memory that only their own globals point to, and
// unloading them at the end would only leave that memory unreachable.
bool InitSaslServer(const SaslSetup& setup, std::string* error);

// One authentication on one connection.
class SaslExchange {
 public:
  enum class Result { kDone, kContinue, kFailed };

  SaslExchange() = default;
  ~SaslExchange();
  SaslExchange(const SaslExchange&) = delete;
  SaslExchange& operator=(const SaslExchange&) = delete;

  // service and serverName name the server to the mechanisms (GSSAPI accepts tickets for
  // service/serverName); localEnd and peerEnd are "address;port" or empty.
  bool Open(const std::string& service, const std::string& serverName, const std::string& localEnd,
            const std::string& peerEnd, int maxSsf, std::string* error);
  // initial is null when the client sent no initial response.
  Result Start(const std::string& mechanism, const std::string* initial, std::string* challenge,
               std::string* error);
  Result Step(const std::string& response, std::string* challenge, std::string* error);

  // After kDone: the authenticated user and the strength of the negotiated security layer.
  std::string UserName() const;
  int Ssf() const;
  sasl_conn_t* Connection() const { return conn_; }

 private:
  Result Outcome(int result, const char* out, unsigned outLength, std::string* challenge,
                 std::string* error);

  sasl_conn_t* conn_ = nullptr;
};

// Base64 through the SASL library, as the login client does it. Decoding fails on anything
// that is not base64.
std::string EncodeBase64(const std::string& bytes);
bool DecodeBase64(const std::string& text, std::string* bytes);

}  // namespace login_server
