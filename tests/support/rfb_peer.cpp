/*
 * Plays the server side of an RFB connection for tests. It holds a loopback listener on a
 * kernel-chosen port and one accepted connection at a time, and its blocking reads are bounded by
 * a time-out that raises PeerError. ReadClientMessage frames each client message from its type
 * byte: it reads the fixed part, then any body whose length that part gives, and ClientMessage
 * decodes the common types from those bytes. The handshake steps build on Send and Receive and can
 * be called alone, or in order through ServeHandshake, which follows the script's scheme and stops
 * where the scheme ends the exchange.
 */
#include "support/rfb_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rfbtest {
namespace {

// Upper bound on a length the client declares for cut text or an application message, checked
// before the body is read, so a huge length fails at once instead of allocating that many bytes.
constexpr size_t kMaxClientBody = 64u * 1024 * 1024;

// Big-endian reads, as RFB puts integers on the wire; e.g. bytes 01 02 give 258.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

PixelFormat ClientMessage::Format() const {
  // SetPixelFormat is 20 bytes: the type, 3 padding bytes, then the 16-byte format at offset 4.
  if (type != 0 || bytes.size() != 20) throw PeerError("not a SetPixelFormat message");
  return PixelFormat::FromWire(bytes.data() + 4);
}

std::vector<int32_t> ClientMessage::Encodings() const {
  if (type != 2 || bytes.size() < 4) throw PeerError("not a SetEncodings message");
  std::vector<int32_t> list;
  // The count at offset 2 is not consulted: every whole 4-byte group after the 4-byte header
  // becomes a signed encoding, so negative pseudo-encodings come out negative.
  for (size_t i = 4; i + 4 <= bytes.size(); i += 4)
    list.push_back(static_cast<int32_t>(Get32(&bytes[i])));
  return list;
}

std::array<uint16_t, 4> ClientMessage::RequestArea() const {
  if (type != 3 || bytes.size() != 10) throw PeerError("not a FramebufferUpdateRequest");
  // After the type and the incremental flag come x, y, width and height at offsets 2, 4, 6 and 8.
  return {Get16(&bytes[2]), Get16(&bytes[4]), Get16(&bytes[6]), Get16(&bytes[8])};
}

uint16_t ClientMessage::U16At(size_t offset) const {
  // A wrong offset in a test fails with PeerError instead of reading past the vector.
  if (offset + 2 > bytes.size()) throw PeerError("read beyond the client message");
  return Get16(&bytes[offset]);
}

uint32_t ClientMessage::U32At(size_t offset) const {
  if (offset + 4 > bytes.size()) throw PeerError("read beyond the client message");
  return Get32(&bytes[offset]);
}

RfbPeer::RfbPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw PeerError("socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back which one, so tests
  // running in parallel do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw PeerError("cannot listen on loopback: " + std::string(std::strerror(errno)));
  }
  port_ = ntohs(address.sin_port);
}

RfbPeer::~RfbPeer() {
  CloseConnection();
  if (listener_ >= 0) ::close(listener_);
}

int RfbPeer::ConnectClient() {
  // Drops any previous connection first, since the peer serves one connection at a time.
  CloseConnection();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (client >= 0) ::close(client);
    throw PeerError("cannot connect to the peer: " + std::string(std::strerror(errno)));
  }
  // If the accept fails the client socket is closed before rethrowing, so it does not leak.
  try {
    Accept();
  } catch (const PeerError&) {
    ::close(client);
    throw;
  }
  // The caller owns this descriptor; the peer keeps only the accepted end in connection_.
  return client;
}

void RfbPeer::AcceptClient() {
  CloseConnection();
  pollfd p{listener_, POLLIN, 0};
  // The poll bounds the wait for a connection by the time-out, where a bare accept would block
  // indefinitely.
  if (::poll(&p, 1, timeoutMs_) <= 0) throw PeerError("no client connected");
  Accept();
}

void RfbPeer::Accept() {
  connection_ = ::accept(listener_, nullptr, nullptr);
  if (connection_ < 0) throw PeerError("accept failed: " + std::string(std::strerror(errno)));
  // TCP_NODELAY sends small scripted messages at once instead of holding them back for coalescing.
  const int one = 1;
  ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void RfbPeer::CloseConnection() {
  // Returns early without a connection, so repeated calls are harmless. Shutdown before close
  // gives the client end-of-stream at once.
  if (connection_ < 0) return;
  ::shutdown(connection_, SHUT_RDWR);
  ::close(connection_);
  // -1 marks no connection, which Send, the reads and the destructor rely on.
  connection_ = -1;
}

void RfbPeer::Send(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  // send may take fewer bytes than asked; the loop advances past what was taken and retries after
  // a signal interruption.
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed client into an error, raised as PeerError, instead of
    // a SIGPIPE that would kill the test process.
    const ssize_t r = ::send(connection_, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw PeerError("send to the client failed: " + std::string(std::strerror(errno)));
    p += r;
    n -= static_cast<size_t>(r);
  }
}

void RfbPeer::SendU32(uint32_t v) { Send(WireBuilder().U32(v)); }

void RfbPeer::WaitReadable(int ms) {
  pollfd p{connection_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  if (r == 0) throw PeerError("timed out waiting for the client");
  if (r < 0) throw PeerError("poll failed: " + std::string(std::strerror(errno)));
}

std::vector<uint8_t> RfbPeer::Receive(size_t n) {
  std::vector<uint8_t> bytes(n);
  size_t got = 0;
  while (got < n) {
    // Each chunk waits up to the time-out, so the limit applies to each recv rather than to the
    // whole read.
    WaitReadable(timeoutMs_);
    const ssize_t r = ::recv(connection_, bytes.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // A zero-byte recv is an orderly close by the client.
    if (r == 0) throw PeerError("the client closed the connection");
    if (r < 0) throw PeerError("recv failed: " + std::string(std::strerror(errno)));
    got += static_cast<size_t>(r);
  }
  return bytes;
}

ClientMessage RfbPeer::ReadClientMessage() {
  ClientMessage m;
  m.bytes = Receive(1);
  m.type = m.bytes[0];
  auto more = [&](size_t n) {
    const std::vector<uint8_t> rest = Receive(n);
    m.bytes.insert(m.bytes.end(), rest.begin(), rest.end());
  };
  // Sizes are what remains after the type byte: e.g. FramebufferUpdateRequest is 10 bytes, so 9
  // more; KeyEvent (4) is 8, so 7; PointerEvent (5) is 6, so 5.
  switch (m.type) {
    case 0:
      more(19);
      break;
    case 2:
      more(3);
      // SetEncodings has padding and a 16-bit count at offset 2, then 4 bytes per encoding; e.g. a
      // count of 3 reads 12 more bytes.
      more(4u * Get16(&m.bytes[2]));
      break;
    case 3:
      more(9);
      break;
    case 4:
      more(7);
      break;
    case 5:
      more(5);
      break;
    case 6: {
      more(7);
      // ClientCutText keeps its 32-bit length at offset 4, after 3 padding bytes.
      const uint32_t n = Get32(&m.bytes[4]);
      if (n > kMaxClientBody) throw PeerError("client cut text too long");
      more(n);
      break;
    }
    // Types 252 to 254 are sized as this client sends them, with fixed parts of 4, 12 and 8 bytes.
    case 252:
      more(3);
      break;
    case 253:
      more(11);
      break;
    case 254: {
      more(7);
      const uint32_t n = Get32(&m.bytes[4]);
      if (n > kMaxClientBody) throw PeerError("application message too long");
      // The body is the byte lengths at offsets 1 and 2 plus the 32-bit length at offset 4; e.g.
      // 3, 5 and 100 read 108 more bytes.
      more(size_t(m.bytes[1]) + m.bytes[2] + n);
      break;
    }
    default:
      // An unknown type cannot be framed, so nothing after it could be read correctly; the read
      // fails instead.
      throw PeerError("unknown client message type " + std::to_string(m.type));
  }
  return m;
}

ClientMessage RfbPeer::ReadUntil(uint8_t type, std::vector<ClientMessage>* skipped) {
  for (;;) {
    ClientMessage m = ReadClientMessage();
    if (m.type == type) return m;
    // Without a skipped list, messages of other types are dropped.
    if (skipped) skipped->push_back(std::move(m));
  }
}

bool RfbPeer::Silent(int ms) {
  pollfd p{connection_, POLLIN, 0};
  // Any readable event, a close by the client included, counts as not silent; a poll error also
  // gives false.
  return ::poll(&p, 1, ms) == 0;
}

bool RfbPeer::ClientClosed(int ms, std::vector<uint8_t>* received) {
  for (;;) {
    pollfd p{connection_, POLLIN, 0};
    // A time-out or poll failure counts as not closed; the full time is allowed again after each
    // chunk of data.
    if (::poll(&p, 1, ms) <= 0) return false;
    uint8_t scratch[4096];
    const ssize_t r = ::recv(connection_, scratch, sizeof scratch, 0);
    if (r == 0) return true;
    if (r < 0) return errno == ECONNRESET;
    // Data sent before the close is drained and kept, so the loop can reach the end of the stream.
    if (received) received->insert(received->end(), scratch, scratch + r);
  }
}

std::string RfbPeer::ExchangeVersion(const std::string& serverLine) {
  Send(serverLine.data(), serverLine.size());
  // The client's version line is 12 bytes, e.g. "RFB 003.008" and a newline.
  const std::vector<uint8_t> answer = Receive(12);
  return std::string(answer.begin(), answer.end());
}

std::array<uint8_t, 16> RfbPeer::Challenge(const std::array<uint8_t, 16>& challenge) {
  Send(WireBuilder().U32(2).Bytes(challenge.data(), challenge.size()));
  const std::vector<uint8_t> bytes = Receive(16);
  std::array<uint8_t, 16> response{};
  // Receive returns exactly 16 bytes, so the copy fills the whole array.
  std::copy(bytes.begin(), bytes.end(), response.begin());
  return response;
}

uint8_t RfbPeer::ReadClientInit() { return Receive(1)[0]; }

void RfbPeer::SendServerInit(uint16_t width, uint16_t height, const PixelFormat& format,
                             const std::string& name) {
  uint8_t wireFormat[16];
  // The 16-byte wire format sits between the size and the name length, as ServerInit lays them
  // out.
  format.ToWire(wireFormat);
  Send(WireBuilder()
           .U16(width)
           .U16(height)
           .Bytes(wireFormat, sizeof wireFormat)
           .U32(static_cast<uint32_t>(name.size()))
           .Text(name));
}

// The order is fixed: SetPixelFormat, SetEncodings, then at private level a type-253 report; any
// other type in its place raises PeerError.
void RfbPeer::ReadAnnouncements(bool privateLevel, HandshakeTranscript* transcript) {
  const ClientMessage format = ReadClientMessage();
  if (format.type != 0)
    throw PeerError("expected SetPixelFormat, got type " + std::to_string(format.type));
  transcript->clientFormat = format.Format();
  const ClientMessage encodings = ReadClientMessage();
  if (encodings.type != 2)
    throw PeerError("expected SetEncodings, got type " + std::to_string(encodings.type));
  transcript->encodings = encodings.Encodings();
  if (privateLevel) {
    ClientMessage report = ReadClientMessage();
    if (report.type != 253)
      throw PeerError("expected the capability report, got type " + std::to_string(report.type));
    transcript->capabilityReport = std::move(report);
  }
}

HandshakeTranscript RfbPeer::ServeHandshake(const HandshakeScript& script) {
  HandshakeTranscript t;
  t.clientVersion = ExchangeVersion(script.version);
  // Scheme 2 sends the challenge and then the result; scheme 0 sends the failure reason and ends;
  // any other value is sent as it is.
  if (script.scheme == 2) {
    t.response = Challenge(script.challenge);
    SendU32(script.authResult);
  } else if (script.scheme == 0) {
    Send(WireBuilder()
             .U32(0)
             .U32(static_cast<uint32_t>(script.failureReason.size()))
             .Text(script.failureReason));
    return t;
  } else {
    SendU32(script.scheme);
  }
  // Only schemes 1 and 2 go on to initialisation; another number stops after it is sent, and so
  // does a failed challenge.
  if (script.scheme != 1 && script.scheme != 2) return t;
  if (script.scheme == 2 && script.authResult != 0) return t;
  t.shared = ReadClientInit();
  SendServerInit(script.width, script.height, script.format, script.desktopName);
  // Whether the report is expected follows the server's version line, not the client's answer.
  ReadAnnouncements(IsPrivateLevel(script.version), &t);
  return t;
}

bool IsPrivateLevel(const std::string& versionLine) {
  int major = 0, minor = 0;
  // With fewer than two numbers matched, the line is not at the private level.
  if (std::sscanf(versionLine.c_str(), "RFB %03d.%03d", &major, &minor) < 2) return false;
  // Each number is compared on its own, e.g. 003.042 passes while 004.008 fails because 8 is below
  // 42.
  return major >= 3 && minor >= 42;
}

}  // namespace rfbtest
