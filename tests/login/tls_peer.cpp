/*
 * Loopback TLS servers for tests, built on OpenSSL and POSIX sockets. MakeServerContext turns
 * ServerTlsOptions into an SSL_CTX, and Listener binds a kernel-chosen loopback port and hands out
 * connected socket pairs. TlsTestServer serves one connection on its own thread, running the
 * handshake and then the test's body, while its ClientHello callback records the versions the
 * client offered. TlsRelay ends TLS on one socket and copies the plain bytes to and from another.
 * Each class joins its thread in its destructor before closing the sockets that thread uses.
 */
#include "tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace logintest {

SslContext MakeServerContext(const ServerTlsOptions& options) {
  SslContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) throw std::runtime_error("SSL_CTX_new failed");
  SSL_CTX* ctx = context.get();
  // Each setting is applied only when it differs from its default marker (-1 or 0). Chain
  // certificates are added only when a server certificate is given.
  if (options.securityLevel >= 0) SSL_CTX_set_security_level(ctx, options.securityLevel);
  if (options.minVersion) SSL_CTX_set_min_proto_version(ctx, options.minVersion);
  if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
  if (options.certificate) {
    if (SSL_CTX_use_certificate(ctx, options.certificate->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, options.certificate->key.get()) != 1)
      throw std::runtime_error("cannot use the test certificate");
    for (const Certificate* extra : options.chain)
      SSL_CTX_add1_chain_cert(ctx, extra->certificate.get());
  }
  return context;
}

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address leaves port 0, so the kernel picks one and getsockname reads it back.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::ConnectPair(int* server) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  // The connect completes in the listen backlog before anyone accepts, so one thread can connect
  // and then accept its own connection.
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to the listener");
  *server = Accept(10000);
  if (*server < 0) throw std::runtime_error("accept failed");
  return client;
}

int Listener::Accept(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // Returns -1 both on timeout and on a poll error.
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

TlsTestServer::TlsTestServer(SslContext context) : context_(std::move(context)) {
  SSL_CTX_set_client_hello_cb(context_.get(), OnClientHello, this);
}

TlsTestServer::~TlsTestServer() {
  Join();
  if (server_ >= 0) ::close(server_);
}

int TlsTestServer::OnClientHello(SSL* ssl, int*, void* self) {
  auto* server = static_cast<TlsTestServer*>(self);
  std::vector<int> versions;
  const unsigned char* data = nullptr;
  size_t length = 0;
  // supported_versions is one length byte followed by two-byte versions: {4, 03 04, 03 03} gives
  // 0x0304 and 0x0303. The length check keeps the loop inside the extension. Without the
  // extension, the legacy version is recorded instead.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &data, &length) == 1 &&
      length >= 1 && data[0] + 1u <= length) {
    for (size_t i = 1; i + 1 < 1u + data[0]; i += 2)
      versions.push_back((data[i] << 8) | data[i + 1]);
  } else {
    versions.push_back(static_cast<int>(SSL_client_hello_get0_legacy_version(ssl)));
  }
  // The callback runs on the server thread while OfferedVersions is read on the test's thread.
  // Each ClientHello replaces the earlier record, and returning success never stops a handshake.
  std::lock_guard lock(server->mutex_);
  server->offered_ = versions;
  return SSL_CLIENT_HELLO_SUCCESS;
}

std::vector<int> TlsTestServer::OfferedVersions() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

int TlsTestServer::ConnectClient(Body body) {
  const int client = listener_.ConnectPair(&server_);
  thread_ = std::thread([this, body = std::move(body)] {
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, server_);
    const bool ok = SSL_accept(ssl) == 1;
    handshakeSucceeded_ = ok;
    if (body) body(ok ? ssl : nullptr);
    // close_notify is sent only after a completed handshake. The socket is then shut down rather
    // than closed, so the peer sees end of stream and the destructor closes server_ after Join.
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    ::shutdown(server_, SHUT_RDWR);
  });
  return client;
}

void TlsTestServer::Join() {
  if (thread_.joinable()) thread_.join();
}

bool SslWriteAll(SSL* ssl, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const int r = SSL_write(ssl, p, static_cast<int>(n));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

namespace {

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. EINTR is retried.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

TlsRelay::TlsRelay(SslContext context, int tlsSide, int plainSide)
    : tlsSide_(tlsSide), plainSide_(plainSide) {
  thread_ = std::thread([this, context = std::move(context)] { Run(context); });
}

TlsRelay::~TlsRelay() {
  // Run checks stop_ on every pass, and an idle pass lasts at most the 50 ms poll timeout. The
  // sockets are closed only once the thread has ended.
  stop_ = true;
  thread_.join();
  ::close(tlsSide_);
  ::close(plainSide_);
}

void TlsRelay::Run(SslContext context) {
  SSL* ssl = SSL_new(context.get());
  SSL_set_fd(ssl, tlsSide_);
  handshakeSucceeded_ = SSL_accept(ssl) == 1;
  char buffer[16384];
  while (handshakeSucceeded_ && !stop_) {
    pollfd p[2] = {{tlsSide_, POLLIN, 0}, {plainSide_, POLLIN, 0}};
    // Decrypted bytes may wait inside OpenSSL with nothing left on the socket.
    const int ready = SSL_pending(ssl) > 0 ? 1 : ::poll(p, 2, 50);
    // A poll error other than EINTR ends the relay. A timeout or EINTR goes round to check stop_
    // again.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // When pending data skipped poll, p's revents stay zero, so only the TLS side is served on
    // that pass.
    if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // A read of zero or less (close_notify, end of stream or error), or a failed send, ends the
      // relay in both directions.
      if (n <= 0 || !SendAll(plainSide_, buffer, static_cast<size_t>(n))) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(plainSide_, buffer, sizeof buffer, 0);
      if (n <= 0 || !SslWriteAll(ssl, buffer, static_cast<size_t>(n))) break;
    }
  }
  // Both sockets are shut down so each peer sees the end, while the descriptors stay open until
  // the destructor closes them.
  SSL_free(ssl);
  ::shutdown(tlsSide_, SHUT_RDWR);
  ::shutdown(plainSide_, SHUT_RDWR);
}

}  // namespace logintest
