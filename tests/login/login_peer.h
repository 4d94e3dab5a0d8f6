#pragma once

#include <openssl/ssl.h>
#include <sasl/sasl.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "login/line_reader.h"
#include "tls_peer.h"

namespace logintest {

// Raised on the peer's side when the client does not do what the script waits for.
class PeerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The login server's end of one connection over loopback TCP, played by a test script on a
// thread of its own. Lines go out with CR LF; after StartTls they go through TLS, and after
// UseLayer through the SASL security layer of the server's SASL connection. Every line the
// client sent is recorded, so that a test can compare the whole transcript.
class LoginPeer : private hvcb::ByteSource {
 public:
  using Script = std::function<void(LoginPeer&)>;

  LoginPeer();
  ~LoginPeer();
  LoginPeer(const LoginPeer&) = delete;
  LoginPeer& operator=(const LoginPeer&) = delete;

  int Port() const { return listener_.Port(); }
  // Accepts the next connection and plays the script on it. After the script the peer keeps
  // reading the client's lines until the client closes, so that the transcript is complete.
  void Serve(Script script);
  // Waits for the script; its failure, or the empty text when it ran through.
  std::string Finish();
  // The lines the client sent (without CR LF).
  std::vector<std::string> Received() const;

  // ---- steps for the script ----
  void SendLine(const std::string& line);
  void SendRaw(const std::string& bytes);
  std::string ReadLine();
  // Reads a line and fails the script unless it starts with `prefix`.
  std::string Expect(const std::string& prefix);
  void StartTls(const SslContext& context);
  void UseLayer(sasl_conn_t* conn);
  // Waits until the client has sent something (true) or the time-out ran out.
  bool WaitReadable(int ms);
  // Waits until the client closes its end (or the time-out).
  bool WaitClientClosed(int ms);
  void Close();
  void SetTimeoutMs(int ms) { timeoutMs_ = ms; }

 private:
  int Receive(void* buffer, int n) override;
  void SendBytes(const std::string& bytes);

  Listener listener_;
  std::thread thread_;
  std::string failure_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  sasl_conn_t* layer_ = nullptr;
  int timeoutMs_ = 5000;
  hvcb::LineReader reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace logintest
