#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/pixel_format.h"
#include "support/wire_builder.h"

namespace rfbtest {

// Raised on the peer's side when the client does not send what the script waits for (time-out
// or closed connection); the harness turns it into a test failure.
class PeerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One message from the client, whole, as it came on the wire.
struct ClientMessage {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;

  // SetPixelFormat (0): the requested format.
  PixelFormat Format() const;
  // SetEncodings (2): the encoding list.
  std::vector<int32_t> Encodings() const;
  // FramebufferUpdateRequest (3).
  bool Incremental() const { return bytes.at(1) != 0; }
  std::array<uint16_t, 4> RequestArea() const;  // x, y, width, height
  // Big-endian integers at a byte offset.
  uint16_t U16At(size_t offset) const;
  uint32_t U32At(size_t offset) const;
};

// What the server side of the handshake sends.
struct HandshakeScript {
  std::string version = "RFB 003.042\n";
  uint32_t scheme = 1;  // 0 connection failed, 1 none, 2 DES challenge
  std::string failureReason;
  std::array<uint8_t, 16> challenge{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  uint32_t authResult = 0;
  uint16_t width = 64;
  uint16_t height = 48;
  PixelFormat format = pixel_formats::k32Bit;
  std::string desktopName = "scripted desktop";
};

// What the client sent during the handshake and the announcements after it.
struct HandshakeTranscript {
  std::string clientVersion;
  std::array<uint8_t, 16> response{};
  uint8_t shared = 0xFF;
  PixelFormat clientFormat;
  std::vector<int32_t> encodings;
  // Present for a server at 3.42 or above.
  std::optional<ClientMessage> capabilityReport;
};

// The server end of one RFB connection over loopback TCP, played by a test. Every read waits
// at most the time-out (10 s unless changed) and raises PeerError instead of hanging.
class RfbPeer {
 public:
  RfbPeer();
  ~RfbPeer();
  RfbPeer(const RfbPeer&) = delete;
  RfbPeer& operator=(const RfbPeer&) = delete;

  // Connects a new client socket to the peer and accepts it. The returned descriptor is the
  // client's end, to be handed to the session (which takes it over).
  int ConnectClient();
  // Waits (within the time-out) for a client of its own, such as the program run as a process,
  // to connect to Port(), and accepts it.
  void AcceptClient();
  int Port() const { return port_; }
  void SetTimeoutMs(int ms) { timeoutMs_ = ms; }

  void Send(const void* data, size_t n);
  void Send(const std::vector<uint8_t>& data) { Send(data.data(), data.size()); }
  void Send(const WireBuilder& message) { Send(message.Data()); }
  void SendU32(uint32_t v);
  std::vector<uint8_t> Receive(size_t n);
  // One whole client message of any type this client sends.
  ClientMessage ReadClientMessage();
  // Reads client messages until one of this type; the others are appended to *skipped.
  ClientMessage ReadUntil(uint8_t type, std::vector<ClientMessage>* skipped = nullptr);
  // True when nothing at all arrives within the time given.
  bool Silent(int ms);
  // True when the client closes its end within the time given; the bytes it sent before
  // are stored in *received when given.
  bool ClientClosed(int ms, std::vector<uint8_t>* received = nullptr);
  // Closes the server's end of the connection.
  void CloseConnection();

  // ---- handshake steps, for scripts that stop or fail half-way ----
  // Sends the version line and returns the client's 12-byte answer.
  std::string ExchangeVersion(const std::string& serverLine);
  // Sends scheme 2 and the challenge; returns the client's response.
  std::array<uint8_t, 16> Challenge(const std::array<uint8_t, 16>& challenge);
  uint8_t ReadClientInit();
  void SendServerInit(uint16_t width, uint16_t height, const PixelFormat& format,
                      const std::string& name);
  // SetPixelFormat and SetEncodings, then the capability report when `privateLevel`.
  void ReadAnnouncements(bool privateLevel, HandshakeTranscript* transcript);

  // The whole handshake of the script and the announcements that follow it. The first
  // update request is left for the test to read.
  HandshakeTranscript ServeHandshake(const HandshakeScript& script);

 private:
  void Accept();
  void WaitReadable(int ms);

  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  int timeoutMs_ = 10000;
};

// Whether a version line is at this system's private level (3.42 or above in both numbers).
bool IsPrivateLevel(const std::string& versionLine);

}  // namespace rfbtest
