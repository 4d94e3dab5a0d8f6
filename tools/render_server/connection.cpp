#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace render_server {

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Send(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ClientGone(std::string("client gone: ") + std::strerror(errno));
    p += n;
    length -= size_t(n);
    sent_ += uint64_t(n);
  }
}

bool Connection::Receive() {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + 65536);
  ssize_t n;
  do n = ::recv(fd_, buffer_.data() + used, 65536, 0);
  while (n < 0 && errno == EINTR);
  buffer_.resize(used + (n > 0 ? size_t(n) : 0));
  if (n < 0) throw std::runtime_error(std::string("receive failed: ") + std::strerror(errno));
  return n > 0;
}

void Connection::ReceiveExact(void* out, size_t n) {
  while (Available() < n)
    if (!Receive()) throw std::runtime_error("client closed the connection");
  std::memcpy(out, Data(), n);
  Consume(n);
}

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

int Listen(const std::string& address, int port, std::string* error) {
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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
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
  return ntohs(a.sin_port);
}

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

}  // namespace render_server
