/*
 * Accepts TCP connections and renders a connected socket's IPv4 ends as text.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace login_server {

namespace {

std::string End(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return {};
  return std::string(text) + ";" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

int Accept(int listener) {
  int fd;
  // A connection aborted before accept returns and an interrupted call are both retried. The new
  // socket is close-on-exec.
  do fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::string LocalEnd(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
  return End(a);
}

std::string PeerEnd(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
  return End(a);
}

}  // namespace login_server
