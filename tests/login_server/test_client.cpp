/*
 * The client side of the login tests. `TestClient` reads from a loopback TCP socket into
 * `buffer_`, and `ReadLine`/`ReadBytes` take from that buffer. Data passes through TLS after
 * `StartTls`, and through `sasl_decode`/`sasl_encode` once `UseSecurityLayer` is given a
 * connection. `SaslClient` owns a Cyrus SASL client connection whose callbacks supply the user,
 * the authzid, the password and a realm. `Script` drives one login in order (greeting, optional
 * STARTTLS, AUTH and SASL rounds, TERMPARMS, PARAM, SCREEN, END) and stores each reply in the
 * Transcript under its step name.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace login_test {

namespace {

// Recorded in place of a reply when `ReadLine` gets nothing: the connection closed, timed out or
// failed.
constexpr const char* kClosed = "<closed>";

// The static runs `sasl_client_init` once per process. If that failed, every later call sees the
// same stored result and throws again.
void InitSaslClient() {
  static const int result = sasl_client_init(nullptr);
  if (result != SASL_OK) throw std::runtime_error("sasl_client_init failed");
}

using Callback = int (*)();
// `sasl_callback_t` holds every callback as `int (*)()`. Callbacks with other signatures are
// stored through `void (*)()`, and the library calls each one with the signature that its id
// implies.
template <typename Function>
Callback AsCallback(Function* function) {
  return reinterpret_cast<Callback>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

// `EVP_EncodeBlock` writes 4 characters per started group of 3 bytes, plus a NUL. For example, 5
// bytes become 8 characters and a NUL, within the buffer of 5/3*4+8 = 12; the returned n excludes
// the NUL.
std::string Base64(std::string_view bytes) {
  std::vector<unsigned char> out(bytes.size() / 3 * 4 + 8);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// `EVP_DecodeBlock` returns -1 on text it cannot decode, which becomes an empty string.
std::string FromBase64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 4);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i) --length;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

TestClient::TestClient(int port, int timeoutSeconds) {
  // SOCK_CLOEXEC keeps the socket from being inherited by processes the test starts later.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection leaves `fd_` at -1. `Connected()` is then false, and reads and sends fail
  // at once.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Receive and send time-outs make a silent server end a read with an error instead of blocking
  // forever.
  SetTimeout(timeoutSeconds);
}

TestClient::~TestClient() {
  // `SSL_free` and `SSL_CTX_free` accept null, so a client that never started TLS needs no check
  // here.
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

void TestClient::SetTimeout(int seconds) {
  if (fd_ < 0) return;
  timeval t{seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Returns the byte count, 0 when the peer closed, and a negative value on error or time-out. Plain
// `recv` is retried when a signal interrupts it.
int TestClient::Receive(char* data, int n) {
  if (ssl_) return SSL_read(ssl_, data, n);
  ssize_t got;
  do got = ::recv(fd_, data, static_cast<size_t>(n), 0);
  while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

// Adds one received chunk to `buffer_`; false on close, error or time-out.
bool TestClient::Fill() {
  if (fd_ < 0) return false;
  char chunk[4096];
  const int n = Receive(chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Blocks until `buffer_` holds at least n bytes, or fails with the first read that fails.
bool TestClient::Need(size_t n) {
  while (buffer_.size() < n)
    if (!Fill()) return false;
  return true;
}

std::optional<std::string> TestClient::ReadLine() {
  if (!sasl_) {
    for (;;) {
      // Without a security layer a line is everything up to the first CR LF, and the CR LF is
      // dropped from the buffer.
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (!Fill()) return std::nullopt;
    }
  }
  // Security-layer frames, each a four-byte length and data, until a plain CR LF.
  std::string line;
  for (;;) {
    // A CR LF found where the next frame would start ends the line, so the frames read before it
    // together make the line.
    if (!Need(2)) return std::nullopt;
    if (buffer_.compare(0, 2, "\r\n") == 0) {
      buffer_.erase(0, 2);
      return line;
    }
    if (!Need(4)) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    // Big-endian length. For example, bytes 00 00 01 00 give 256, and 260 bytes (the header with
    // its data) go to `sasl_decode` together.
    const size_t length = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
    // A frame longer than 1 MiB ends the read as a failure instead of waiting for that many bytes.
    if (length > (1u << 20) || !Need(4 + length)) return std::nullopt;
    const char* out = nullptr;
    unsigned outLength = 0;
    if (sasl_decode(sasl_, buffer_.data(), static_cast<unsigned>(4 + length), &out, &outLength) !=
        SASL_OK)
      return std::nullopt;
    // `sasl_decode`'s output belongs to the SASL connection, so it is copied into the line before
    // the frame is erased from the buffer.
    line.append(out, outLength);
    buffer_.erase(0, 4 + length);
  }
}

std::optional<std::string> TestClient::ReadBytes(size_t n) {
  if (!Need(n)) return std::nullopt;
  std::string bytes = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return bytes;
}

// Loops because `send` and `SSL_write` may take fewer bytes than offered. MSG_NOSIGNAL turns a
// write to a closed peer into an error instead of SIGPIPE.
bool TestClient::SendRaw(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TestClient::Send(std::string_view line) {
  std::string wire;
  // Only the line is encoded; the CR LF is sent plainly after the frame, which is the layout
  // `ReadLine` expects.
  if (sasl_) {
    const char* out = nullptr;
    unsigned outLength = 0;
    if (sasl_encode(sasl_, line.data(), static_cast<unsigned>(line.size()), &out, &outLength) !=
        SASL_OK)
      return false;
    wire.assign(out, outLength);
  } else {
    wire.assign(line);
  }
  return SendRaw(wire + "\r\n");
}

// No verification is set on the context, so the server's self-signed certificate is accepted.
bool TestClient::StartTls(const TlsLimits& limits) {
  if (fd_ < 0) return false;
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_) return false;
  // Security level 0, on the context and in the cipher list, lets OpenSSL offer protocol versions
  // and ciphers it refuses by default.
  if (limits.legacy) {
    SSL_CTX_set_security_level(context_, 0);
    SSL_CTX_set_cipher_list(context_, "DEFAULT:@SECLEVEL=0");
  }
  if (limits.minVersion) SSL_CTX_set_min_proto_version(context_, limits.minVersion);
  if (limits.maxVersion) SSL_CTX_set_max_proto_version(context_, limits.maxVersion);
  ssl_ = SSL_new(context_);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  const bool connected = SSL_connect(ssl_) == 1;
  // After a failed handshake `ssl_` is freed and reset, so later reads and writes go to the plain
  // socket; `context_` stays until the destructor.
  if (!connected) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  return connected;
}

std::string TestClient::TlsVersion() const { return ssl_ ? SSL_get_version(ssl_) : "none"; }

// Reads and discards data until the server closes. A clean close (0) counts as closed. Without
// TLS, only a connection reset also counts, while a time-out means the server kept it open.
bool TestClient::WaitForClose() {
  if (fd_ < 0) return true;
  char chunk[4096];
  for (;;) {
    const int n = Receive(chunk, sizeof chunk);
    if (n > 0) continue;
    if (n == 0) return true;
    // With TLS, an error counts as closed unless it is a read that would have to wait or a
    // timed-out one.
    if (ssl_) return SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ && errno != EAGAIN;
    return errno == ECONNRESET;
  }
}

SaslClient::SaslClient(const std::string& user, const std::string& password,
                       const std::string& serverName, const std::string& authzid)
    : user_(user), authzid_(authzid.empty() ? user : authzid) {
  InitSaslClient();
  // `sasl_secret_t` ends in its data bytes, so the allocation is the header plus the password's
  // length; `calloc` zeroes it first.
  secret_ = static_cast<sasl_secret_t*>(std::calloc(1, sizeof(sasl_secret_t) + password.size()));
  secret_->len = password.size();
  std::memcpy(secret_->data, password.data(), password.size());
  callbacks_[0] = {SASL_CB_USER, AsCallback(&Simple), this};
  callbacks_[1] = {SASL_CB_AUTHNAME, AsCallback(&Simple), this};
  callbacks_[2] = {SASL_CB_PASS, AsCallback(&Secret), this};
  callbacks_[3] = {SASL_CB_GETREALM, AsCallback(&Realm), this};
  // `SASL_CB_LIST_END` closes the table; the library walks it up to that entry.
  callbacks_[4] = {SASL_CB_LIST_END, nullptr, nullptr};
  // "HOST" is the service name. No local or remote address is given, and the server name is the
  // one the script names (testhost by default).
  if (sasl_client_new("HOST", serverName.c_str(), nullptr, nullptr, callbacks_, 0, &conn_) !=
      SASL_OK)
    throw std::runtime_error("sasl_client_new failed");
  // What the viewer's login client asks for.
  sasl_security_properties_t properties{};
  // Allows any security layer up to strength 256, with 8192-byte buffers.
  properties.max_ssf = 256;
  properties.maxbufsize = 8192;
  sasl_setprop(conn_, SASL_SEC_PROPS, &properties);
}

SaslClient::~SaslClient() {
  if (conn_) sasl_dispose(&conn_);
  std::free(secret_);
}

// `SASL_CB_USER` asks for the authorization id and every other id gets the login name. The
// returned pointer stays valid as long as the client lives.
int SaslClient::Simple(void* context, int id, const char** result, unsigned* length) {
  const auto* self = static_cast<const SaslClient*>(context);
  const std::string& value = id == SASL_CB_USER ? self->authzid_ : self->user_;
  *result = value.c_str();
  if (length) *length = static_cast<unsigned>(value.size());
  return SASL_OK;
}

int SaslClient::Secret(sasl_conn_t*, void* context, int, sasl_secret_t** secret) {
  *secret = static_cast<SaslClient*>(context)->secret_;
  return SASL_OK;
}

int SaslClient::Realm(void*, int, const char** available, const char** result) {
  *result = available && available[0] ? available[0] : "";
  return SASL_OK;
}

bool SaslClient::Start(const std::string& mechanism, std::string* chosen,
                       std::optional<std::string>* out) {
  const char* data = nullptr;
  unsigned length = 0;
  const char* name = nullptr;
  // Only the one mechanism asked for is offered. PLAIN produces an initial response here, while
  // DIGEST-MD5 produces none and waits for the server's challenge.
  const int result = sasl_client_start(conn_, mechanism.c_str(), nullptr, &data, &length, &name);
  if (result != SASL_OK && result != SASL_CONTINUE) return false;
  *chosen = name ? name : "";
  // `out` is set only when the library produced data; otherwise the optional is left as it was.
  if (data) *out = std::string(data, length);
  return true;
}

bool SaslClient::Step(const std::string& challenge, std::string* response) {
  const char* data = nullptr;
  unsigned length = 0;
  const int result = sasl_client_step(
      conn_, challenge.data(), static_cast<unsigned>(challenge.size()), nullptr, &data, &length);
  if (result != SASL_OK && result != SASL_CONTINUE) return false;
  // No data from the library gives an empty response.
  response->assign(data ? data : "", data ? length : 0);
  return true;
}

int SaslClient::Ssf() const {
  const void* ssf = nullptr;
  // 0 when the property is missing, which means no security layer.
  if (sasl_getprop(conn_, SASL_SSF, &ssf) != SASL_OK || !ssf) return 0;
  return static_cast<int>(*static_cast<const sasl_ssf_t*>(ssf));
}

std::string ReplyTo(const Transcript& transcript, const std::string& step) {
  const auto it = transcript.find(step);
  return it == transcript.end() ? "<missing>" : it->second;
}

namespace {

// Fills t in step order and returns at the first refusal, so steps never reached have no entry.
void Script(TestClient& client, const LoginScript& script, Transcript& t) {
  // An empty request only reads, which is how the greeting is taken.
  const auto exchange = [&](const std::string& step, const std::string& request) {
    if (!request.empty()) client.Send(request);
    t[step] = client.ReadLine().value_or(kClosed);
    return t[step];
  };
  const auto ok = [](const std::string& reply, const char* code) {
    // "220 testhost ..." and a bare "220" match, but "2201 ..." does not.
    return reply.rfind(std::string(code) + " ", 0) == 0 || reply == code;
  };
  if (!ok(exchange("greeting", ""), "220")) return;
  if (script.startTls) {
    if (!ok(exchange("starttls", "STARTTLS"), "220")) return;
    t["tls"] = client.StartTls(script.tls) ? client.TlsVersion() : "failed";
    if (t["tls"] == "failed") return;
  }
  SaslClient sasl(script.user, script.password, script.serverName, script.authzid);
  std::string mechanism;
  std::optional<std::string> initial;
  if (!sasl.Start(script.mechanism, &mechanism, &initial)) {
    t["auth"] = "<client could not start SASL>";
    return;
  }
  std::string request = "AUTH " + mechanism;
  // With `initialResponse` false the response is held back and sent in the first SASL line, after
  // the server's 334.
  if (initial && script.initialResponse) request += " " + Base64(*initial);
  std::string reply = exchange("auth", request);
  while (ok(reply, "334")) {
    std::string challenge, response;
    // The text after "334 " is the Base64 challenge; a bare "334" gives an empty challenge.
    if (reply.size() > 4) challenge = FromBase64(reply.substr(4));
    if (!script.initialResponse && initial) {
      response = *initial;
      initial.reset();
    } else if (!sasl.Step(challenge, &response)) {
      t["sasl"] = "<client refused the challenge>";
      return;
    }
    // An empty response is sent as a bare "SASL".
    reply = exchange("sasl", response.empty() ? "SASL" : "SASL " + Base64(response));
  }
  if (!ok(reply, "235")) return;
  // The layer is switched on only after 235, so AUTH and the SASL lines travel plainly and
  // everything after them is encoded.
  if (sasl.Ssf() > 0) client.UseSecurityLayer(sasl.Connection());
  // The six-argument TERMPARMS is tried first, and the five-argument form only when that is
  // refused. Either way the login goes on.
  if (!ok(exchange("termparms6", "TERMPARMS testclient :0 2 2 1 0"), "200"))
    exchange("termparms5", "TERMPARMS testclient :0 2 2 1");
  if (!ok(exchange("param", "PARAM LANG 1033"), "200")) return;
  if (!ok(exchange("screen", "SCREEN testclient 24 1280 1024"), "200")) return;
  exchange("end", "END");
}

}  // namespace

Transcript RunLogin(int port, const LoginScript& script) {
  Transcript t;
  TestClient client(port, script.timeoutSeconds);
  Script(client, script, t);
  // A 10-second time-out bounds the wait for the server to hang up, whatever `timeoutSeconds` was.
  if (script.checkClose) {
    client.SetTimeout(10);
    t["after"] = client.WaitForClose() ? "closed" : "open";
  }
  return t;
}

}  // namespace login_test
