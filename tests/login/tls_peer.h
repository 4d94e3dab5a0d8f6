#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_pki.h"

namespace logintest {

using SslContext = std::shared_ptr<SSL_CTX>;

// How a test's TLS server is set up.
struct ServerTlsOptions {
  const Certificate* certificate = nullptr;
  // Sent after the server certificate (intermediates).
  std::vector<const Certificate*> chain;
  int minVersion = 0;  // 0: OpenSSL's default
  int maxVersion = 0;
  int securityLevel = -1;  // -1: OpenSSL's default
};

SslContext MakeServerContext(const ServerTlsOptions& options);

// A listening socket on the loopback interface.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  // A client socket connected to the listener, and the accepted server end in *server.
  int ConnectPair(int* server);
  // The next connection made by someone else; -1 after timeoutMs.
  int Accept(int timeoutMs);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TLS server for one connection, on a thread of its own: it runs the handshake on the
// accepted socket and then the body with the session (null when the handshake failed). It
// records the protocol versions the client offered.
class TlsTestServer {
 public:
  using Body = std::function<void(SSL*)>;

  explicit TlsTestServer(SslContext context);
  ~TlsTestServer();  // waits for the thread and closes the server end

  // Connects a client socket (returned, owned by the caller) and starts serving it.
  int ConnectClient(Body body = Body());
  void Join();
  bool HandshakeSucceeded() const { return handshakeSucceeded_; }
  // The versions of the ClientHello (supported_versions, else the legacy version).
  std::vector<int> OfferedVersions() const;

 private:
  static int OnClientHello(SSL* ssl, int* alert, void* self);

  SslContext context_;
  Listener listener_;
  std::thread thread_;
  int server_ = -1;
  std::atomic<bool> handshakeSucceeded_{false};
  mutable std::mutex mutex_;
  std::vector<int> offered_;
};

// Ends TLS from a client in the test and passes the plain bytes on: between a TLS socket and
// a plain one (for example a scripted RFB peer), in both directions, until either side closes.
class TlsRelay {
 public:
  TlsRelay(SslContext context, int tlsSide, int plainSide);
  ~TlsRelay();
  bool HandshakeSucceeded() const { return handshakeSucceeded_; }

 private:
  void Run(SslContext context);

  int tlsSide_;
  int plainSide_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> handshakeSucceeded_{false};
  std::thread thread_;
};

// Writes all bytes through a server session; false when the client went away.
bool SslWriteAll(SSL* ssl, const void* data, size_t n);

}  // namespace logintest
