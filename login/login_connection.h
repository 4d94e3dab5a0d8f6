#pragma once

#include <cstddef>
#include <memory>

#include "login/line_reader.h"
#include "login/tls_socket.h"

namespace hvcb {

// The connection to the login server: a TCP socket and, after STARTTLS, the TLS session over
// it. Every wait for the socket lasts at most the time-out.
class LoginConnection : public ByteSource {
 public:
  enum class SendStatus { kOk, kTimedOut, kFailed };

  LoginConnection() = default;
  ~LoginConnection() override;
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  // Takes over a connected socket.
  void Attach(int fd) { fd_ = fd; }
  int Socket() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void SetTimeoutMs(int ms);
  int TimeoutMs() const { return timeoutMs_; }

  // Reads and writes go through TLS from now on; an earlier TLS session is dropped first.
  void UseTls(std::unique_ptr<TlsSocket> tls);
  void DropTls() { tls_.reset(); }
  TlsSocket* Tls() const { return tls_.get(); }

  int Receive(void* buffer, int n) override;
  SendStatus Send(const void* data, size_t n);
  // Shuts the socket down both ways and closes it. The TLS session stays for its certificate.
  void Close();

 private:
  // False with errno EAGAIN when the time-out ran out.
  bool WaitFor(short events) const;

  int fd_ = -1;
  int timeoutMs_ = 10000;
  std::unique_ptr<TlsSocket> tls_;
};

}  // namespace hvcb
