#include "session/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/system_info.h"
#include "session/tls_connection.h"

int Transport::ReadConnection(void* buffer, int n) {
  if (tls_) return tls_->Read(buffer, n);
  const int fd = socket_;
  if (fd < 0) {
    errno = EBADF;  // closed by the window thread
    return -1;
  }
  for (;;) {
    if (readTimeoutMs_ > 0 && !WaitReadable(fd)) return -1;
    const ssize_t r = ::recv(fd, buffer, static_cast<size_t>(n), 0);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<int>(r);
  }
}

bool Transport::WaitReadable(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, readTimeoutMs_ > 0 ? readTimeoutMs_ : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    return true;  // readable, closed or failed: the receive that follows tells which
  }
}

void Transport::FailRead(int r) {
  if (r == 0) throw QuietException("Connection closed.");
  if (errno == ETIMEDOUT) {
    viewerLog.WriteLine(0, "The server sent nothing for %d ms\n", readTimeoutMs_);
    running_ = false;
    throw WarningException("The server did not answer in time.", true);
  }
  viewerLog.WriteLine(1, "Socket error while reading %d\n", platform::LastErrorCode());
  running_ = false;
  throw QuietException("ReadExact: Socket error while reading.");
}

void Transport::SetTls(TlsConnection* tls) {
  if (tls && aheadCount_ > 0) {
    viewerLog.WriteLine(1, "%d plain bytes arrived before TLS was set up\n", aheadCount_);
    throw WarningException("Unexpected data from the server before TLS was set up.", true);
  }
  tls_ = tls;
}

int Transport::TakeReadAhead(uint8_t* out, int n) {
  const int take = std::min(aheadCount_, n);
  if (take <= 0) return 0;
  std::memcpy(out, ahead_ + aheadPos_, static_cast<size_t>(take));
  Consume(take);
  return take;
}

int Transport::ReadSome(void* buffer, int n) {
  if (n <= 0) return 0;
  const int taken = TakeReadAhead(static_cast<uint8_t*>(buffer), n);
  return taken > 0 ? taken : ReadConnection(buffer, n);
}

int Transport::TakeBuffered(uint8_t* out, int n) {
  int stored = 0;
  if (leftOverCount_ > 0 && n > 0) {
    const int take = std::min(leftOverCount_, n);
    viewerLog.WriteLine(0, "  taking from %d left over in buffer: %p [%d]\n", take,
                        static_cast<void*>(leftOverPos_), leftOverCount_);
    std::memcpy(out, leftOverPos_, static_cast<size_t>(take));
    leftOverPos_ += take;
    leftOverCount_ -= take;
    if (leftOverCount_ == 0) leftOverPos_ = leftOver_;
    stored = take;
  }
  if (stored < n) stored += TakeReadAhead(out + stored, n - stored);
  return stored;
}

#ifdef IOV_MAX
static_assert(Transport::kRowsPerReceive + 1 <= IOV_MAX);
#endif

void Transport::ReadRowsGuarded(uint8_t* out, int rowBytes, size_t stride, int rows,
                                omni_mutex& guard) {
  omni_mutex_lock lock(readLock_);
  viewerLog.WriteLine(10, "  reading %d rows of %d bytes in place\n", rows, rowBytes);
  if (rows <= 0 || rowBytes <= 0) return;
  if (static_cast<size_t>(rowBytes) == stride &&
      static_cast<size_t>(rowBytes) * static_cast<size_t>(rows) <= INT_MAX) {  // one block
    rowBytes *= rows;
    rows = 1;
  }
  // The next byte goes to row `row` at offset `at`.
  int row = 0, at = 0;
  const auto advance = [&](size_t n) {
    n += static_cast<size_t>(at);
    row += static_cast<int>(n / static_cast<size_t>(rowBytes));
    at = static_cast<int>(n % static_cast<size_t>(rowBytes));
  };
  {
    omni_mutex_lock writing(guard);
    while (row < rows) {
      const int wanted = rowBytes - at;
      const int taken = TakeBuffered(out + static_cast<size_t>(row) * stride + at, wanted);
      advance(static_cast<size_t>(taken));
      if (taken < wanted) break;  // both buffers are empty now
    }
  }
  lastReadDirect_ = true;
  while (row < rows) {
    const int fd = socket_;
    if (fd < 0) {
      errno = EBADF;  // closed by the window thread
      FailRead(-1);
    }
    // Each receive goes straight into as many rows as one call takes. Most of a rectangle is
    // there already: the wait comes only when a receive finds nothing. When the call reaches
    // the last row, what follows the rectangle (the next header, as a rule) goes into the empty
    // read-ahead buffer in the same receive, which saves the next read its own system call.
    iovec parts[kRowsPerReceive + 1];
    int count = 0;
    size_t wanted = 0;
    for (int r = row; r < rows && count < kRowsPerReceive; ++r) {
      const int from = r == row ? at : 0;
      parts[count++] = {out + static_cast<size_t>(r) * stride + from,
                        static_cast<size_t>(rowBytes - from)};
      wanted += static_cast<size_t>(rowBytes - from);
    }
    if (row + count == rows) parts[count++] = {ahead_, static_cast<size_t>(kShortReadAhead)};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t r;
    {
      omni_mutex_lock writing(guard);
      r = ::recvmsg(fd, &message, MSG_DONTWAIT);
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitReadable(fd)) FailRead(-1);
      continue;
    }
    if (r <= 0) FailRead(static_cast<int>(r));
    if (static_cast<size_t>(r) > wanted) {
      aheadPos_ = 0;
      aheadCount_ = static_cast<int>(static_cast<size_t>(r) - wanted);
      r = static_cast<ssize_t>(wanted);
    }
    advance(static_cast<size_t>(r));
  }
}

void Transport::ReadExact(void* buffer, int n) {
  omni_mutex_lock lock(readLock_);
  viewerLog.WriteLine(10, "  reading %d bytes\n", n);
  auto* out = static_cast<uint8_t*>(buffer);
  int stored = TakeBuffered(out, n);
  while (stored < n) {
    const int wanted = n - stored;
    const bool direct = wanted >= kDirectRead;
    // Right after a bulk read the next large one is likely near (a header, then pixels): a
    // small read then takes little ahead, so that the pixels are not copied through here.
    const int r = direct
                      ? ReadConnection(out + stored, wanted)
                      : ReadConnection(ahead_, lastReadDirect_ ? kShortReadAhead : kReadAheadSize);
    lastReadDirect_ = direct;
    if (r <= 0) FailRead(r);
    if (direct) {
      stored += r;
    } else {
      aheadCount_ = r;
      stored += TakeReadAhead(out + stored, wanted);
    }
  }
}

int Transport::Peek(uint8_t* byte) {
  if (leftOverCount_ > 0) {
    *byte = *leftOverPos_;
    return 1;
  }
  if (aheadCount_ > 0) {
    *byte = ahead_[aheadPos_];
    return 1;
  }
  // A socket closed by the window thread reads as a closed connection.
  const int fd = socket_;
  if (fd < 0) return 0;
  if (tls_) {
    const int r = tls_->Peek(byte, 1);
    return r > 0 ? 1 : r;
  }
  for (;;) {
    const ssize_t r = ::recv(fd, byte, 1, MSG_PEEK);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? 1 : static_cast<int>(r);
  }
}

void Transport::WriteExact(const void* buffer, int n) {
  if (n == 0) return;
  omni_mutex_lock lock(writeLock_);
  viewerLog.WriteLine(10, "  writing %d bytes\n", n);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int written = 0;
  while (written < n) {
    int r;
    const int fd = socket_;
    if (fd < 0) {
      errno = EBADF;
      r = -1;
    } else if (tls_) {
      r = tls_->Write(in + written, n - written);
    } else {
      // MSG_NOSIGNAL: a peer that went away must give an error here, not kill the process.
      const ssize_t s = ::send(fd, in + written, static_cast<size_t>(n - written), MSG_NOSIGNAL);
      if (s < 0 && errno == EINTR) continue;
      r = s < 0 ? -1 : static_cast<int>(s);
    }
    if (r <= 0) {
      const int code = platform::LastErrorCode();
      viewerLog.WriteLine(1, "WriteExact: Socket error %d: %s\n", code,
                          platform::ErrorText(code).c_str());
      running_ = false;
      throw WarningException("WriteExact: Socket error while writing.", true);
    }
    written += r;
  }
}

void Transport::TuneSocket() {
  const int one = 1;
  if (::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    viewerLog.WriteLine(0, "Could not disable Nagle's algorithm");
  const int receiveBuffer = 524288;
  if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
    viewerLog.WriteLine(0, "Could not set receive buffer size");
}

void Transport::CloseSocket() {
  const int fd = socket_.exchange(-1);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

Transport::~Transport() {
  if (descriptor_ >= 0) ::close(descriptor_);
}
