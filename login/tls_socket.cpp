#include "login/tls_socket.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "login/login_trace.h"
#include "login/socket_bio.h"

void TlsInitialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    LOGIN_TRACE_DEBUG(1, "openssl initialized");
  });
}

std::string TlsErrorText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char entry[256];
    ERR_error_string_n(code, entry, sizeof entry);
    if (!text.empty()) text += '\n';
    text += entry;
  }
  return text;
}

namespace {

// Every client session shares one context: they all offer the same and differ only in what
// they trust, which each session gets as its own verification store.
SSL_CTX* ClientContext() {
  static SSL_CTX* const context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (!made) return made;
    // SSL 2 and 3 and TLS 1.0 and 1.1 are broken; nothing older than TLS 1.2 is offered.
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    // Renegotiation would let a write read records that a waiting read expects on the socket.
    // A peer that closes without close_notify reads as closed, like a plain socket.
    SSL_CTX_set_options(made, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may end after any whole record, and is retried from wherever the caller's buffer
    // now lies.
    SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return made;
  }();
  return context;
}

}  // namespace

TlsSocket::TlsSocket(int socket) {
  TlsInitialise();
  SSL_CTX* context = ClientContext();
  if (!context) return;
  session_ = SSL_new(context);
  if (!session_) return;
  // A descriptor of our own: when the owner closes the socket on another thread, its number
  // may be reused at once, and TLS must never read or write whatever then has it.
  fd_ = socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
  BIO* bio = fd_ >= 0 ? NewSocketBio(fd_) : nullptr;
  if (!bio) {
    LOGIN_TRACE_ERROR("cannot bind TLS to socket %d", socket);
    SSL_free(session_);
    session_ = nullptr;
    return;
  }
  SSL_set_bio(session_, bio, bio);
}

TlsSocket::~TlsSocket() {
  if (session_) {
    // The BIO never blocks, so a peer that stopped reading cannot hold this up.
    if (connected_) SSL_shutdown(session_);
    SSL_free(session_);
    // What failed here is nobody's business on this thread afterwards.
    ERR_clear_error();
  }
  if (fd_ >= 0) ::close(fd_);
}

bool TlsSocket::LoadDefaultCertificates() { return trust_.AddSystem(); }

bool TlsSocket::LoadCertificateFile(const std::string& path) { return trust_.AddFile(path); }

bool TlsSocket::IsUsable() const { return session_ && ERR_peek_error() == 0; }

bool TlsSocket::Connect() {
  if (connected_) return true;
  if (!session_) return false;
  if (!trust_.Empty()) {
    X509_STORE* store = trust_.Store();
    if (!store) return false;
    SSL_set0_verify_cert_store(session_, store);
  }
  connected_ = Drive([this] { return SSL_connect(session_); }) == 1;
  return connected_;
}

int TlsSocket::Read(void* buffer, int length) {
  if (!session_) return -1;
  if (length <= 0) return 0;
  return Drive([&] { return SSL_read(session_, buffer, length); });
}

int TlsSocket::Peek(void* buffer, int length) {
  if (!session_) return -1;
  if (length <= 0) return 0;
  return Drive([&] { return SSL_peek(session_, buffer, length); });
}

int TlsSocket::Write(const void* buffer, int length) {
  if (!session_) return -1;
  if (length <= 0) return 0;
  return Drive([&] { return SSL_write(session_, buffer, length); });
}

template <typename Call>
int TlsSocket::Drive(Call call) {
  for (;;) {
    int result;
    int error;
    int callErrno;
    {
      std::lock_guard lock(mutex_);
      ERR_clear_error();
      errno = 0;
      result = call();
      error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(session_, result);
      callErrno = errno;
    }
    switch (error) {
      case SSL_ERROR_NONE:
        return result;
      case SSL_ERROR_WANT_READ:
        if (!WaitFor(POLLIN)) return -1;
        break;
      case SSL_ERROR_WANT_WRITE:
        if (!WaitFor(POLLOUT)) return -1;
        break;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        if (callErrno == 0) return 0;  // the connection ended under OpenSSL
        errno = callErrno;
        return -1;
      default:
        errno = EPROTO;
        return -1;
    }
  }
}

bool TlsSocket::WaitFor(short events) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs_);
    if (r > 0) return true;  // ready, or an error that the next call reports
    if (r == 0) {
      errno = EAGAIN;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

const PeerCertificate* TlsSocket::GetPeerCertificate() {
  if (peer_) return &*peer_;
  if (!session_ || !connected_) return nullptr;
  X509* certificate;
  {
    std::lock_guard lock(mutex_);
    certificate = SSL_get1_peer_certificate(session_);
  }
  if (!certificate) return nullptr;
  peer_.emplace(certificate);
  return &*peer_;
}

PeerIdentity TlsSocket::VerifyPeer() {
  if (!session_) return kIdentityUnknownError;
  long result;
  {
    std::lock_guard lock(mutex_);
    result = SSL_get_verify_result(session_);
  }
  LOGIN_TRACE_DEBUG(1, "openssl verification code: %li", result);
  LOGIN_TRACE_DEBUG(1, "openssl verification text: %s", X509_verify_cert_error_string(result));
  if (!GetPeerCertificate()) return kIdentityNoCertificate;
  return IdentityFromVerifyResult(result);
}
