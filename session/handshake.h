#pragma once

#include <cstdint>
#include <string>

#include "session/pixel_format.h"

class Transport;

// The RFB handshake at this system's protocol level 3.42, in the order the session runs it:
// version exchange, authentication, ClientInit, ServerInit. Each step reads and writes the
// transport directly and raises the exception family on failure; there is no way back to an
// earlier step.

struct ProtocolVersion {
  int major = 0;
  int minor = 0;
  // Servers at this level receive the capability report and the cache-reset notice.
  bool AtPrivateLevel() const { return major >= 3 && minor >= 42; }
};

// The version the client always answers with.
constexpr ProtocolVersion kClientVersion{3, 42};

struct ServerInit {
  int width = 0;
  int height = 0;
  PixelFormat format;
  std::string desktopName;
};

// Reads the server's version line and answers with 3.42. Servers below 3.42 (major 3 or
// lower with a minor below 42) raise VersionException.
ProtocolVersion ExchangeProtocolVersion(Transport& transport);

// Reads the security scheme and runs it: 0 raises the server's reason, 1 needs nothing, 2 is
// the DES challenge answered with the first 8 characters of `password`.
void Authenticate(Transport& transport, const char* password);

void WriteClientInit(Transport& transport, bool shared);

// Reads the framebuffer geometry, the server's pixel format and the desktop name.
ServerInit ReadServerInitialisation(Transport& transport);
