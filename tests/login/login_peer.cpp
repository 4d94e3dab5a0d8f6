/*
 * Plays the login server's end of one client connection for tests. Serve accepts on listener_ and
 * runs the script on its own thread. The script's ReadLine and Expect pull bytes through the
 * LineReader from Receive, which polls the socket with timeoutMs_ and reads through TLS once
 * StartTls has run. SendLine writes plain lines, or encodes them with the SASL connection set by
 * UseLayer. Received lines are stored under mutex_ for the test thread, and a script failure
 * becomes the text that Finish returns after joining.
 */
#include "login_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace logintest {
namespace {

// The server's side of the security layer, fed like the client's.
class ServerLayer : public hvcb::LayerDecoder {
 public:
  explicit ServerLayer(sasl_conn_t* conn) : conn_(conn) {}
  // Each raw chunk goes to sasl_decode, which keeps partial packets inside the SASL connection.
  // Text is appended only when the library yields output.
  bool Decode(const char* data, unsigned length, std::string* text) override {
    const char* out = nullptr;
    unsigned outLength = 0;
    if (sasl_decode(conn_, data, length, &out, &outLength) != SASL_OK) return false;
    if (out) text->append(out, outLength);
    return true;
  }

 private:
  sasl_conn_t* conn_;
};

}  // namespace

LoginPeer::LoginPeer() = default;

LoginPeer::~LoginPeer() {
  // Joining first keeps Close from running while the script thread still uses the descriptor. The
  // thread closes on its own, so this Close usually finds nothing left.
  Finish();
  Close();
}

void LoginPeer::Serve(Script script) {
  // The thread uses this, so the peer must outlive it, which the destructor's Finish guarantees.
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      fd_ = listener_.Accept(10000);
      if (fd_ < 0) throw PeerFailure("the client did not connect");
      script(*this);
      // The rest of the transcript: whatever the client still sends until it closes.
      WaitClientClosed(timeoutMs_);
    } catch (const PeerFailure& e) {
      const std::string what = e.what();
      // "closed" marks the client hanging up or a failed read. That is the normal end of a
      // transcript, not a failure.
      if (what != "closed") failure_ = what;
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
    Close();
  });
}

std::string LoginPeer::Finish() {
  if (thread_.joinable()) thread_.join();
  return failure_;
}

std::vector<std::string> LoginPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int LoginPeer::Receive(void* buffer, int n) {
  if (fd_ < 0) return 0;
  // Decrypted bytes already buffered inside TLS do not make the socket readable, so they are read
  // before polling.
  if (ssl_ && SSL_pending(ssl_) > 0) return SSL_read(ssl_, buffer, n);
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs_);
  // No data within timeoutMs_ becomes -1 with EAGAIN, which the LineReader reports as kTimedOut.
  // ReadLine then turns that into a failure.
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  if (ready < 0) return -1;
  if (ssl_) {
    const int r = SSL_read(ssl_, buffer, n);
    return r < 0 ? -1 : r;
  }
  return static_cast<int>(::recv(fd_, buffer, static_cast<size_t>(n), 0));
}

std::string LoginPeer::ReadLine() {
  std::string line;
  hvcb::LineStatus status;
  if (layer_) {
    ServerLayer layer(layer_);
    // The limit is 1 << 20 = 1048576 bytes. A new ServerLayer per call keeps no state itself,
    // because partial packets stay in the SASL connection.
    status = reader_.ReadProtectedLine(*this, layer, 1 << 20, &line);
  } else {
    status = reader_.ReadLine(*this, 1 << 20, &line);
  }
  // A close and a read failure both become "closed", which Serve and WaitClientClosed treat as the
  // client's hang-up. Any other status fails the script.
  if (status == hvcb::LineStatus::kClosed || status == hvcb::LineStatus::kFailed)
    throw PeerFailure("closed");
  if (status == hvcb::LineStatus::kTimedOut) throw PeerFailure("the client sent no line in time");
  if (status != hvcb::LineStatus::kOk) throw PeerFailure("unreadable line from the client");
  std::lock_guard lock(mutex_);
  received_.push_back(line);
  return line;
}

std::string LoginPeer::Expect(const std::string& prefix) {
  std::string line;
  try {
    line = ReadLine();
  } catch (const PeerFailure& e) {
    throw PeerFailure("expected '" + prefix + "', got " + e.what());
  }
  // rfind(prefix, 0) == 0 holds exactly when the line starts with prefix.
  if (line.rfind(prefix, 0) != 0)
    throw PeerFailure("expected '" + prefix + "', got '" + line + "'");
  return line;
}

void LoginPeer::SendBytes(const std::string& bytes) {
  if (fd_ < 0) throw PeerFailure("no connection");
  if (ssl_) {
    if (!SslWriteAll(ssl_, bytes.data(), bytes.size())) throw PeerFailure("TLS write failed");
    return;
  }
  const char* p = bytes.data();
  size_t n = bytes.size();
  // Loops until every byte is out, retrying on EINTR. MSG_NOSIGNAL keeps a vanished client from
  // raising SIGPIPE, and a zero or negative result fails the script.
  while (n > 0) {
    const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw PeerFailure("send failed");
    p += r;
    n -= static_cast<size_t>(r);
  }
}

void LoginPeer::SendRaw(const std::string& bytes) { SendBytes(bytes); }

void LoginPeer::SendLine(const std::string& line) {
  if (!layer_) {
    SendBytes(line + "\r\n");
    return;
  }
  const char* out = nullptr;
  unsigned outLength = 0;
  // Only the line is encoded. CR LF follows the encoded packet in the clear, matching how
  // ReadProtectedLine ends lines.
  if (sasl_encode(layer_, line.data(), static_cast<unsigned>(line.size()), &out, &outLength) !=
      SASL_OK)
    throw PeerFailure("sasl_encode failed");
  SendBytes(std::string(out, outLength) + "\r\n");
}

void LoginPeer::StartTls(const SslContext& context) {
  // Bytes already buffered as plain text would be missing from the TLS handshake, so they mean the
  // client sent data too early.
  if (reader_.Pending() > 0) throw PeerFailure("the client sent data before the handshake");
  ssl_ = SSL_new(context.get());
  SSL_set_fd(ssl_, fd_);
  if (SSL_accept(ssl_) != 1) throw PeerFailure("TLS handshake failed on the server");
}

void LoginPeer::UseLayer(sasl_conn_t* conn) { layer_ = conn; }

bool LoginPeer::WaitReadable(int ms) {
  pollfd p{fd_, POLLIN, 0};
  // Buffered bytes count as readable, since poll sees only the socket.
  return reader_.Pending() > 0 || ::poll(&p, 1, ms) > 0;
}

bool LoginPeer::WaitClientClosed(int ms) {
  // The time-out is swapped for this wait and restored afterwards. Lines keep being read and
  // recorded until an exception, and only "closed" counts as the client closing.
  const int saved = timeoutMs_;
  timeoutMs_ = ms;
  bool closed = false;
  try {
    for (;;) ReadLine();
  } catch (const PeerFailure& e) {
    closed = std::string(e.what()) == "closed";
  }
  timeoutMs_ = saved;
  return closed;
}

void LoginPeer::Close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace logintest
