// The server's side of one client connection: blocking sends, buffered receives, and the
// listening socket the connections come from.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server_support/server_socket.h"
#include "wire.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace render_server {

// The peer closed the connection while the server was sending.
struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  // Reads the port multiplexer's first line ("N\n", the display the client asks for) byte by
  // byte, so that nothing after it (a TLS handshake) is taken from the socket. The display,
  // or -1 when the line is missing, too long or not a number.
  int ReadDisplayLine();
  // Runs the server's TLS handshake; from then on every send and receive is protected.
  // False with *error set when the handshake fails.
  bool AcceptTls(SSL_CTX* context, std::string* error);
  bool UsesTls() const { return tls_ != nullptr; }
  // Bytes already received and decrypted by TLS that a poll on the socket would not see.
  bool HasBufferedInput() const;
  // Sends everything or throws ClientGone.
  void Send(const void* data, size_t length);
  void Send(const Bytes& bytes) { Send(bytes.data(), bytes.size()); }
  // Reads what the socket has (waiting for at least one byte); false when the peer closed.
  bool Receive();
  // Waits for exactly n bytes during the handshake; throws when the peer leaves.
  void ReceiveExact(void* out, size_t n);
  // Received bytes not yet consumed.
  const uint8_t* Data() const { return buffer_.data() + start_; }
  size_t Available() const { return buffer_.size() - start_; }
  void Consume(size_t n);
  uint64_t BytesSent() const { return sent_; }

 private:
  ssize_t SendSome(const uint8_t* data, size_t length);
  ssize_t ReceiveSome(uint8_t* data, size_t length);
  ssize_t TlsResult(int n) const;

  int fd_;
  SSL* tls_ = nullptr;
  Bytes buffer_;
  size_t start_ = 0;
  uint64_t sent_ = 0;
};

using server_support::BoundPort;
using server_support::Listen;
// Waits for a connection; -1 on failure. The peer's address goes to *peer.
int Accept(int listener, std::string* peer);
// Connects to a viewer that listens at "host:port" (reverse connection); -1 with *error set on
// failure.
int ConnectTo(const std::string& hostPort, std::string* error);

}  // namespace render_server
