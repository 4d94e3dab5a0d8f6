// The server's half of the RFB handshake at this system's protocol level: version, security
// (none, or the DES challenge), ClientInit and ServerInit.
#pragma once

#include <string>

#include "connection.h"
#include "pixel_format.h"
#include "statistics.h"

namespace render_server {

struct HandshakeSettings {
  int major = 3, minor = 42;
  std::string password;  // empty: no authentication
  std::string desktopName;
  int width = 0, height = 0;
  PixelFormat format;
};

struct HandshakeResult {
  int clientMajor = 0, clientMinor = 0;
  bool shared = false;
};

// Throws std::runtime_error with the reason when the client does not get through.
HandshakeResult RunHandshake(Connection& connection, const HandshakeSettings& settings,
                             Statistics& statistics);

// The 16 bytes a client that knows password answers to challenge with.
void DesResponse(const std::string& password, const uint8_t challenge[16], uint8_t response[16]);

}  // namespace render_server
