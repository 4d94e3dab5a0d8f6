/*
 * Opens an IPv4 TCP listening socket and reports which port it got. On each failure it sets the
 * error text, closes any socket already opened and returns -1.
 */
#include "server_support/server_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace server_support {

int Listen(const std::string& address, int port, int backlog, std::string* error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int listener) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
  // The port comes back in network order; after Listen with port 0, this gives the port the system
  // picked.
  return ntohs(a.sin_port);
}

}  // namespace server_support
