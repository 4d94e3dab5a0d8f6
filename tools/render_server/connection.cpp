/*
 * Carries one client's bytes over a plain socket or, after AcceptTls, over an OpenSSL session on
 * the same descriptor; it also accepts listeners' connections and makes outgoing ones. Send loops
 * until every byte has left or throws ClientGone. Receive appends to buffer_, which callers read
 * through Data and Available and drop with Consume, and start_ marks the first unread byte.
 * SendSome, ReceiveSome and TlsResult give both transports one result convention, so callers need
 * not know which transport is in use.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tls_server.h"

namespace render_server {

namespace {

// OpenSSL lengths are int, so a length is capped at 1 GiB; a 3 GiB send first passes 1,073,741,824
// bytes and Send's loop sends the rest.
int ClampToInt(size_t length) { return static_cast<int>(std::min<size_t>(length, 1u << 30)); }

}  // namespace

// The TLS session is shut down and freed before the descriptor it uses is closed.
Connection::~Connection() {
  if (tls_) {
    SSL_shutdown(tls_);
    SSL_free(tls_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int Connection::ReadDisplayLine() {
  constexpr int kLongest = 8;  // "65535\n" and a little room
  std::string line;
  for (;;) {
    char c;
    ssize_t n;
    do n = ::recv(fd_, &c, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    if (c == '\n') break;
    // Only digits are accepted, at most eight of them, so the stol below cannot throw. E.g.
    // "99999999" parses, then fails the 65535 check and gives -1.
    if (c < '0' || c > '9' || static_cast<int>(line.size()) >= kLongest) return -1;
    line += c;
  }
  if (line.empty()) return -1;
  const long display = std::stol(line);
  return display <= 65535 ? static_cast<int>(display) : -1;
}

bool Connection::AcceptTls(SSL_CTX* context, std::string* error) {
  tls_ = SSL_new(context);
  if (!tls_ || SSL_set_fd(tls_, fd_) != 1) {
    *error = "cannot start TLS: " + TlsErrors();
    return false;
  }
  if (SSL_accept(tls_) != 1) {
    *error = "TLS handshake failed: " + TlsErrors();
    return false;
  }
  return true;
}

bool Connection::HasBufferedInput() const { return tls_ && SSL_pending(tls_) > 0; }

// One send or receive on the socket or through TLS: the byte count, 0 when the peer closed,
// -1 on an error (errno tells which for the socket).
ssize_t Connection::SendSome(const uint8_t* data, size_t length) {
  if (tls_) return TlsResult(SSL_write(tls_, data, ClampToInt(length)));
  ssize_t n;
  do n = ::send(fd_, data, length, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t Connection::ReceiveSome(uint8_t* data, size_t length) {
  if (tls_) return TlsResult(SSL_read(tls_, data, ClampToInt(length)));
  ssize_t n;
  do n = ::recv(fd_, data, length, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// A clean TLS close maps to 0 and every other failure to -1, the same convention as send and recv.
ssize_t Connection::TlsResult(int n) const {
  if (n > 0) return n;
  return SSL_get_error(tls_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

void Connection::Send(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = SendSome(p, length);
    // A closed peer (0) and an error both end the send; sent_ counts only the bytes that were
    // accepted.
    if (n <= 0) throw ClientGone(std::string("client gone: ") + std::strerror(errno));
    p += n;
    length -= size_t(n);
    sent_ += uint64_t(n);
  }
}

bool Connection::Receive() {
  // When everything has been consumed, the buffer restarts at zero before it grows, so it does not
  // keep growing with dead bytes.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  const size_t used = buffer_.size();
  // Grows by 64 KiB, reads into that space, then trims back to what actually arrived, e.g. 100
  // bytes leave used+100.
  buffer_.resize(used + 65536);
  const ssize_t n = ReceiveSome(buffer_.data() + used, 65536);
  buffer_.resize(used + (n > 0 ? size_t(n) : 0));
  // A negative result throws, while 0 returns false for a closed peer, after the buffer has been
  // trimmed.
  if (n < 0)
    throw std::runtime_error("receive failed: " +
                             (tls_ ? TlsErrors() : std::string(std::strerror(errno))));
  return n > 0;
}

void Connection::ReceiveExact(void* out, size_t n) {
  // Stops only when enough unread bytes are buffered, so earlier calls may already have received
  // part of n.
  while (Available() < n)
    if (!Receive()) throw std::runtime_error("client closed the connection");
  std::memcpy(out, Data(), n);
  Consume(n);
}

// Consumed bytes are erased only once more than 1 MiB of them have piled up, so the cost of moving
// the unread tail is spread over many calls.
void Connection::Consume(size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

// Only an IPv4 sockaddr_in is read; the peer becomes "address:port", and TCP_NODELAY sends small
// updates at once.
int Accept(int listener, std::string* peer) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  int fd;
  do fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  *peer = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
  return fd;
}

// Splits at the last colon, so "viewer:5500" gives host "viewer" and port "5500". Each resolved
// address is tried in turn until one connects, and *error keeps the last failure.
int ConnectTo(const std::string& hostPort, std::string* error) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) {
    *error = "not host:port: " + hostPort;
    return -1;
  }
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *error = "no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = std::strerror(errno);
      continue;
    }
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      *error = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

}  // namespace render_server
