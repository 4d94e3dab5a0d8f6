// The client side for the login server's tests: a real socket on loopback, real TLS through
// OpenSSL, real SASL through Cyrus SASL (its security layer included), and a scripted login
// that records the server's reply to each step.
#pragma once

#include <openssl/ssl.h>
#include <sasl/sasl.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace login_test {

struct TlsLimits {
  int minVersion = 0, maxVersion = 0;  // OpenSSL version numbers; 0: the library's own
  bool legacy = false;                 // security level 0, so that TLS 1.0 and 1.1 are possible
};

class TestClient {
 public:
  explicit TestClient(int port, int timeoutSeconds = 30);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void SetTimeout(int seconds);

  // One line without its CR LF; nothing when the connection closed, timed out or failed.
  std::optional<std::string> ReadLine();
  // Exactly n bytes as they come.
  std::optional<std::string> ReadBytes(size_t n);
  // The line and CR LF (through the security layer when one is on).
  bool Send(std::string_view line);
  bool SendRaw(std::string_view bytes);
  // The TLS client handshake on the connection (no certificate checks: the server's is
  // self-signed).
  bool StartTls(const TlsLimits& limits = {});
  std::string TlsVersion() const;
  void UseSecurityLayer(sasl_conn_t* sasl) { sasl_ = sasl; }
  // True when the server closes the connection before the time-out.
  bool WaitForClose();

 private:
  bool Fill();
  bool Need(size_t n);
  int Receive(char* data, int n);

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  sasl_conn_t* sasl_ = nullptr;
  std::string buffer_;
};

// One SASL client authentication (PLAIN, DIGEST-MD5, ...) with a user and password.
class SaslClient {
 public:
  // authzid empty: the same as the user.
  SaslClient(const std::string& user, const std::string& password, const std::string& serverName,
             const std::string& authzid = "");
  ~SaslClient();
  SaslClient(const SaslClient&) = delete;
  SaslClient& operator=(const SaslClient&) = delete;

  sasl_conn_t* Connection() const { return conn_; }
  // sasl_client_start: the mechanism chosen and the initial response, if any.
  bool Start(const std::string& mechanism, std::string* chosen, std::optional<std::string>* out);
  bool Step(const std::string& challenge, std::string* response);
  int Ssf() const;

 private:
  static int Simple(void* context, int id, const char** result, unsigned* length);
  static int Secret(sasl_conn_t* conn, void* context, int id, sasl_secret_t** secret);
  static int Realm(void* context, int id, const char** available, const char** result);

  std::string user_, authzid_;
  sasl_secret_t* secret_ = nullptr;
  sasl_callback_t callbacks_[5];
  sasl_conn_t* conn_ = nullptr;
};

std::string Base64(std::string_view bytes);
std::string FromBase64(std::string_view text);

// A whole login as the viewer's login client makes it, with the server's reply to each step
// under its name: "greeting", "starttls", "tls" (the TLS version, or "failed"), "auth",
// "sasl" (the last reply to a SASL line), "termparms6", "termparms5" (only when the six-
// argument form was refused), "param", "screen", "end", and "after" ("closed" or "open").
// A step the login did not reach has no entry; "<closed>" stands for a connection that ended
// or stayed silent instead of a reply.
struct LoginScript {
  std::string user = "alice", password = "wonderland";
  std::string mechanism = "PLAIN";
  bool initialResponse = true;  // false: "AUTH PLAIN" and the response in a SASL line
  bool startTls = false;
  TlsLimits tls;
  std::string serverName = "testhost";
  std::string authzid;      // empty: the user's own name
  int timeoutSeconds = 30;  // for each reply
  bool checkClose = false;  // at the end, record under "after" whether the server hung up
};
using Transcript = std::map<std::string, std::string>;
Transcript RunLogin(int port, const LoginScript& script = {});

// A transcript's reply to a step, "<missing>" when the login did not get there.
std::string ReplyTo(const Transcript& transcript, const std::string& step);

}  // namespace login_test
