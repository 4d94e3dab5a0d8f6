/*
 * Wraps one non-blocking client socket with deadlines. Received bytes pile up in buffer_ through
 * Fill, and a whole line is cut from it by ReadPlainLine, or by ReadLayerLine once a SASL
 * connection is set. Outgoing bytes go through Send. Each public operation first calls StartClock,
 * so every poll inside it shares one deadline. After StartTls succeeds, Fill and Send go through
 * the SSL object instead of the raw socket, and the destructor sends close_notify only when TLS
 * did not break.
 */
#include "channel.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tls_server.h"

namespace login_server {

namespace {

// One receive appends at most this many bytes to buffer_; callers loop for more.
constexpr size_t kChunk = 4096;

// A security-layer frame starts with its length as four bytes, most significant first.
unsigned FrameLength(const std::string& buffer) {
  // The caller must make sure at least four bytes are buffered. Example: 00 00 01 00 gives 256.
  const auto byte = [&](size_t i) {
    return static_cast<unsigned>(static_cast<uint8_t>(buffer[i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

const char* StatusText(Channel::Status status) {
  switch (status) {
    case Channel::Status::kOk:
      return "ok";
    case Channel::Status::kClosed:
      return "the client closed the connection";
    case Channel::Status::kTimedOut:
      return "timed out";
    case Channel::Status::kTooLong:
      return "line too long";
    case Channel::Status::kFailed:
      return "failed";
  }
  return "?";
}

// Example: a time-out of 30 seconds is stored as 30000 ms. If F_GETFL fails, the socket keeps its
// current mode.
Channel::Channel(int fd, int timeoutSeconds) : fd_(fd), timeout_(timeoutSeconds * 1000) {
  // Non-blocking, so that every wait goes through poll with the deadline.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Channel::~Channel() {
  if (ssl_) {
    if (!tlsBroken_) SSL_shutdown(ssl_);  // one close_notify, not waited for
    SSL_free(ssl_);
    // Leaves no queued OpenSSL errors behind for the next connection handled on this thread.
    ERR_clear_error();
  }
  ::close(fd_);
}

// Resetting the deadline once per operation bounds the whole operation, not each single wait.
void Channel::StartClock() { deadline_ = std::chrono::steady_clock::now() + timeout_; }

Channel::Status Channel::Wait(short events) {
  for (;;) {
    // The remaining time is worked out again on every pass, so a poll interrupted by EINTR cannot
    // stretch the deadline. Less than 1 ms left, after rounding down, counts as a time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::kTimedOut;
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // Any ready event, including an error or hang-up, returns kOk. The next recv or SSL call then
    // reports the actual state.
    if (n > 0) return Status::kOk;
    if (n == 0) return Status::kTimedOut;
    if (errno != EINTR) return Status::kFailed;
  }
}

Channel::Status Channel::Fill(std::string* error) {
  char chunk[kChunk];
  for (;;) {
    if (ssl_) {
      // Clears the error queue so that SSL_get_error and ERR_peek_error see only this call's
      // errors.
      ERR_clear_error();
      const int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return Status::kOk;
      }
      const int reason = SSL_get_error(ssl_, n);
      Status waited;
      if (reason == SSL_ERROR_WANT_READ) {
        waited = Wait(POLLIN);
      } else if (reason == SSL_ERROR_WANT_WRITE) {
        waited = Wait(POLLOUT);
      } else if (reason == SSL_ERROR_ZERO_RETURN) {
        return Status::kClosed;
      } else if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        tlsBroken_ = true;
        return Status::kClosed;
      } else {
        tlsBroken_ = true;
        *error = "TLS read: " + TlsErrors();
        return Status::kFailed;
      }
      if (waited != Status::kOk) return waited;
      continue;
    }
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return Status::kOk;
    }
    // ECONNRESET is treated as an ordinary close rather than a failure.
    if (n == 0 || errno == ECONNRESET) return Status::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = std::string("receive: ") + std::strerror(errno);
      return Status::kFailed;
    }
    if (const Status waited = Wait(POLLIN); waited != Status::kOk) return waited;
  }
}

// Without a line feed, up to kMaxLine + 1 bytes may wait, leaving room for a CR. Example: 16385
// buffered bytes are still fine, while 16386 are too long.
Channel::Status Channel::ReadPlainLine(std::string* line, bool* complete) {
  const size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    *complete = false;
    return buffer_.size() > kMaxLine + 1 ? Status::kTooLong : Status::kOk;
  }
  size_t length = end;
  // Only one CR right before the LF is removed; a bare LF also ends the line.
  if (length > 0 && buffer_[length - 1] == '\r') --length;
  if (length > kMaxLine) return Status::kTooLong;
  line->assign(buffer_, 0, length);
  buffer_.erase(0, end + 1);
  *complete = true;
  return Status::kOk;
}

// Frames (length and data) follow each other until a plain CR LF ends the line. A frame never
// starts with CR LF: its length would be far above the largest frame.
Channel::Status Channel::ReadLayerLine(std::string* line, bool* complete, std::string* error) {
  *complete = false;
  for (;;) {
    // Checked before any frame is parsed, so a CR LF at a frame boundary ends the line. decoded_
    // is handed over by swap and starts empty for the next line.
    if (buffer_.size() >= 2 && buffer_[0] == '\r' && buffer_[1] == '\n') {
      buffer_.erase(0, 2);
      line->swap(decoded_);
      decoded_.clear();
      *complete = true;
      return Status::kOk;
    }
    if (buffer_.size() < 4) return Status::kOk;
    const unsigned length = FrameLength(buffer_);
    // The declared length is rejected before waiting, so a huge length cannot make the server
    // buffer without end.
    if (length > kMaxFrame) return Status::kTooLong;
    if (buffer_.size() - 4 < length) return Status::kOk;
    const char* out = nullptr;
    unsigned outLength = 0;
    // The frame goes to sasl_decode with its four-byte length prefix.
    if (sasl_decode(sasl_, buffer_.data(), 4 + length, &out, &outLength) != SASL_OK) {
      *error = std::string("sasl_decode: ") + sasl_errdetail(sasl_);
      return Status::kFailed;
    }
    decoded_.append(out, outLength);
    buffer_.erase(0, 4 + size_t(length));
    // The limit covers the decoded text summed over all frames of the line.
    if (decoded_.size() > kMaxLine) return Status::kTooLong;
  }
}

// Lines already buffered are returned without touching the socket. Fill runs only when no whole
// line is present yet.
Channel::Status Channel::ReadLine(std::string* line, std::string* error) {
  StartClock();
  for (;;) {
    bool complete = false;
    const Status status =
        sasl_ ? ReadLayerLine(line, &complete, error) : ReadPlainLine(line, &complete);
    if (status != Status::kOk || complete) return status;
    if (const Status filled = Fill(error); filled != Status::kOk) return filled;
  }
}

Channel::Status Channel::Send(std::string_view bytes, std::string* error) {
  StartClock();
  while (!bytes.empty()) {
    Status waited = Status::kOk;
    if (ssl_) {
      ERR_clear_error();
      // After a WANT_READ or WANT_WRITE, bytes is unchanged, so the retry repeats the same buffer
      // and length, as OpenSSL requires.
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int reason = SSL_get_error(ssl_, n);
      if (reason == SSL_ERROR_WANT_WRITE) {
        waited = Wait(POLLOUT);
      } else if (reason == SSL_ERROR_WANT_READ) {
        waited = Wait(POLLIN);
      } else if (reason == SSL_ERROR_ZERO_RETURN) {
        return Status::kClosed;
      } else if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        tlsBroken_ = true;
        return Status::kClosed;
      } else {
        tlsBroken_ = true;
        *error = "TLS write: " + TlsErrors();
        return Status::kFailed;
      }
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
      // the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return Status::kClosed;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        *error = std::string("send: ") + std::strerror(errno);
        return Status::kFailed;
      }
      waited = Wait(POLLOUT);
    }
    if (waited != Status::kOk) return waited;
  }
  return Status::kOk;
}

Channel::Status Channel::WriteLine(std::string_view text, std::string* error) {
  std::string wire;
  if (sasl_) {
    const char* out = nullptr;
    unsigned outLength = 0;
    if (sasl_encode(sasl_, text.data(), static_cast<unsigned>(text.size()), &out, &outLength) !=
        SASL_OK) {
      *error = std::string("sasl_encode: ") + sasl_errdetail(sasl_);
      return Status::kFailed;
    }
    wire.assign(out, outLength);
  } else {
    wire.assign(text);
  }
  // The CR LF is added after encoding, so it always crosses the wire unprotected.
  wire += "\r\n";
  return Send(wire, error);
}

Channel::Status Channel::WriteRaw(std::string_view bytes, std::string* error) {
  return Send(bytes, error);
}

Channel::Status Channel::StartTls(SSL_CTX* context, size_t* dropped, std::string* error) {
  *dropped = buffer_.size();
  buffer_.clear();
  ERR_clear_error();
  ssl_ = SSL_new(context);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    *error = "cannot start TLS: " + TlsErrors();
    SSL_free(ssl_);
    ssl_ = nullptr;
    return Status::kFailed;
  }
  // The whole handshake shares one deadline, so a client that stalls mid-handshake times out.
  StartClock();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_accept(ssl_);
    if (result == 1) return Status::kOk;
    const int reason = SSL_get_error(ssl_, result);
    Status waited;
    if (reason == SSL_ERROR_WANT_READ) {
      waited = Wait(POLLIN);
    } else if (reason == SSL_ERROR_WANT_WRITE) {
      waited = Wait(POLLOUT);
    } else {
      // An empty error queue after a system-call error means the client went away. Only real TLS
      // errors fill *error.
      waited = (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ? Status::kClosed
                                                                      : Status::kFailed;
      if (waited == Status::kFailed) *error = TlsErrors();
    }
    if (waited != Status::kOk) {
      // Nothing more may be sent on a connection whose handshake broke off.
      SSL_free(ssl_);
      ssl_ = nullptr;
      return waited;
    }
  }
}

std::string Channel::TlsSummary() const {
  if (!ssl_) return "none";
  // The protocol version name and the cipher name, joined by a space.
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

// Reads the socket directly even under TLS, since the bytes are only thrown away. One deadline
// bounds the whole stall.
Channel::Status Channel::Stall() {
  StartClock();
  char chunk[kChunk];
  for (;;) {
    if (const Status waited = Wait(POLLIN); waited != Status::kOk) return waited;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return Status::kClosed;
    // EAGAIN after a readiness report simply loops back to Wait.
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Status::kFailed;
  }
}

}  // namespace login_server
