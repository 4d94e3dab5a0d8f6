/*
 * Thin POSIX socket helpers that return raw descriptors, or -1 with an error text and the step
 * that failed. ConnectTcp tries each resolved address with a timed non-blocking connect. ListenTcp
 * binds an IPv4 socket, BoundPort reads back its port, and AcceptTcp takes connections from it.
 * ReceiveNow reads without blocking and CloseSocket ends a descriptor. Each socket created here is
 * close-on-exec.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* error,
               ConnectFailure* failure) {
  // It is reset first, so on success the caller sees kNone.
  if (failure) *failure = ConnectFailure::kNone;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    if (error) *error = gai_strerror(rc);
    if (failure) *failure = ConnectFailure::kLookup;
    return -1;
  }
  int result = -1;
  std::string lastError = "no address";
  bool madeSocket = false;
  // The loop stops at the first connected descriptor. Each failure overwrites lastError, so the
  // reason reported is the last address's.
  for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    madeSocket = true;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A poll error leaves rc at -1 with poll's errno, and this address counts as failed.
      rc = ::poll(&p, 1, timeoutMs);
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        errno = soError;
        rc = soError == 0 ? 0 : -1;
      }
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      result = fd;
    } else {
      lastError = std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (result < 0) {
    if (error) *error = lastError;
    // kSocket means no address even yielded a socket; kConnect means at least one socket was made
    // but none connected.
    if (failure) *failure = madeSocket ? ConnectFailure::kConnect : ConnectFailure::kSocket;
  }
  return result;
}

int ListenTcp(int port, bool loopbackOnly, std::string* error, ListenFailure* failure,
              int backlog) {
  const auto fail = [&](ListenFailure step, int fd) {
    // errno is read before close, which could change it.
    if (error) *error = std::strerror(errno);
    if (failure) *failure = step;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  if (failure) *failure = ListenFailure::kNone;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ListenFailure::kSocket, -1);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Port 0 lets the kernel choose a port, which BoundPort then reports.
  addr.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    return fail(ListenFailure::kBind, fd);
  if (::listen(fd, backlog) < 0) return fail(ListenFailure::kListen, fd);
  return fd;
}

int BoundPort(int socket) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  // This reads the port as IPv4, matching the sockets ListenTcp makes.
  return ntohs(addr.sin_port);
}

int AcceptTcp(int listener, std::string* peer, std::string* error) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  int fd;
  do fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  // peer becomes the dotted IPv4 address, a colon and the port in host order.
  if (peer) *peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
  return fd;
}

bool SetBlocking(int socket, bool blocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

int ReceiveNow(int socket, void* buffer, int size, bool* wouldBlock, bool peek) {
  // MSG_DONTWAIT keeps this call from blocking whatever mode the socket is in. A peek leaves the
  // data queued.
  const int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0);
  ssize_t n;
  do n = ::recv(socket, buffer, static_cast<size_t>(size), flags);
  while (n < 0 && errno == EINTR);
  // wouldBlock separates "nothing yet" from a real error. A return of 0 means the peer closed.
  if (wouldBlock) *wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<int>(n);
}

void CloseSocket(int socket) {
  // Negative descriptors, such as a failed result, are ignored.
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

}  // namespace platform
