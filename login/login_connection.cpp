/*
 * Wraps a connected socket and an optional TLS session over it, reading and writing through TLS
 * when one is set. Without TLS, every recv or send waits in poll for at most timeoutMs_ and then
 * runs non-blocking. The time-out goes to the TLS session both when it is set and when UseTls
 * installs a session.
 */
#include "login/login_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace hvcb {

LoginConnection::~LoginConnection() { Close(); }

void LoginConnection::SetTimeoutMs(int ms) {
  timeoutMs_ = ms;
  if (tls_) tls_->SetTimeout(std::chrono::milliseconds(ms));
}

void LoginConnection::UseTls(std::unique_ptr<TlsSocket> tls) {
  // The earlier session is destroyed before the new one is taken over.
  tls_.reset();
  tls_ = std::move(tls);
  if (tls_) tls_->SetTimeout(std::chrono::milliseconds(timeoutMs_));
}

bool LoginConnection::WaitFor(short events) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs_);
    if (r > 0) return true;
    if (r == 0) {
      errno = EAGAIN;
      return false;
    }
    // An interrupted poll starts again with the full time-out.
    if (errno != EINTR) return false;
  }
}

int LoginConnection::Receive(void* buffer, int n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (tls_) return tls_->Read(buffer, n);
  for (;;) {
    if (!WaitFor(POLLIN)) return -1;
    const ssize_t r = ::recv(fd_, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
    // poll can report readiness that recv then does not find, so EAGAIN goes back to waiting. A
    // return of 0 means the peer closed.
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return static_cast<int>(r);
  }
}

LoginConnection::SendStatus LoginConnection::Send(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    if (fd_ < 0) return SendStatus::kFailed;
    // Pieces are capped at 1 MiB, so the count fits the int that Write takes and returns.
    const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
    int r;
    if (tls_) {
      r = tls_->Write(p, chunk);
    } else if (!WaitFor(POLLOUT)) {
      r = -1;
    } else {
      do
        r = static_cast<int>(
            ::send(fd_, p, static_cast<size_t>(chunk), MSG_DONTWAIT | MSG_NOSIGNAL));
      while (r < 0 && errno == EINTR);
      // The socket was not writable after all, so wait again for POLLOUT.
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    }
    // EAGAIN here comes from WaitFor's time-out or from TLS. A write of 0 bytes counts as a
    // failure.
    if (r <= 0) return r < 0 && errno == EAGAIN ? SendStatus::kTimedOut : SendStatus::kFailed;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return SendStatus::kOk;
}

void LoginConnection::Close() {
  if (fd_ < 0) return;
  // The TLS session keeps a descriptor of its own; shutting the socket down ends the
  // connection for both.
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace hvcb
