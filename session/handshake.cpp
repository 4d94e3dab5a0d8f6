/*
 * Runs the client side of the RFB handshake over a Transport. ExchangeProtocolVersion parses the
 * server's fixed 12-byte version line and answers with kClientVersion. Authenticate then
 * dispatches on a 32-bit scheme number, WriteClientInit sends one flag byte, and
 * ReadServerInitialisation reads a 24-byte record followed by the desktop name. The calls must
 * follow that order, because each step consumes exactly the bytes the previous one left next on
 * the stream.
 */
#include "session/handshake.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/strings.h"
#include "session/des.h"
#include "session/server_limits.h"
#include "session/transport.h"
#include "session/wire.h"

namespace {

// Security scheme numbers as Authenticate reads them; any other value ends the session with
// ErrorException.
constexpr uint32_t kSchemeFailed = 0;
constexpr uint32_t kSchemeNone = 1;
constexpr uint32_t kSchemeChallenge = 2;

uint32_t ReadU32(Transport& transport) {
  uint8_t bytes[4];
  transport.ReadExact(bytes, 4);
  return wire::GetU32(bytes);
}

// Reads a length-prefixed text whose length has already been read.
std::string ReadText(Transport& transport, uint32_t length, const char* what) {
  // ReadServerField rejects a length above kMaxServerFieldLength before allocating, so the
  // server's announced length cannot force an unbounded buffer.
  std::string text = ReadServerField(transport, length, what);
  // The text ends at its first NUL, as a C string would.
  text.resize(std::strlen(text.c_str()));
  return text;
}

bool Digits(const char* p) {
  return std::isdigit(static_cast<unsigned char>(p[0])) &&
         std::isdigit(static_cast<unsigned char>(p[1])) &&
         std::isdigit(static_cast<unsigned char>(p[2]));
}

// "RFB xxx.yyy" with two three-digit numbers. A scanf pattern would also take "RFB3.4" or
// signs and blanks inside the numbers; the line has a fixed form, so it is checked as one.
bool ParseVersionLine(const char* line, ProtocolVersion* version) {
  // Bytes 0 to 10 must be "RFB ", three digits, a dot and three digits; the newline expected at
  // byte 11 is not checked.
  if (std::memcmp(line, "RFB ", 4) != 0 || !Digits(line + 4) || line[7] != '.' || !Digits(line + 8))
    return false;
  // For "RFB 003.042\n" this gives major 3 and minor 42.
  version->major = (line[4] - '0') * 100 + (line[5] - '0') * 10 + (line[6] - '0');
  version->minor = (line[8] - '0') * 100 + (line[9] - '0') * 10 + (line[10] - '0');
  return true;
}

void RunChallenge(Transport& transport, const char* password) {
  uint8_t challenge[16];
  transport.ReadExact(challenge, sizeof challenge);
  // Nine zeroed bytes: strncpy copies at most 8 characters, so longer passwords are cut to 8 and
  // the ninth byte always stays NUL.
  char working[9] = {};
  if (password) std::strncpy(working, password, 8);
  uint8_t response[16];
  des::ChallengeResponse(working, challenge, response);
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead, so
  // the password copy does not stay on the stack once the response is computed.
  volatile char* wipe = working;
  for (size_t i = 0; i < sizeof working; ++i) wipe[i] = 0;
  transport.WriteExact(response, sizeof response);

  // The server answers 0 for success, 1 for failure and 2 for too many attempts; each failure
  // raises a different exception type so callers can tell them apart.
  const uint32_t result = ReadU32(transport);
  switch (result) {
    case 0:
      viewerLog.WriteLine(0, "QRD authentication succeeded\n");
      return;
    case 1:
      viewerLog.WriteLine(0, "QRD authentication failed!\n");
      throw AuthException(LoadString(IDS_INTERNAL_ERROR), true);
    case 2:
      viewerLog.WriteLine(0, "QRD authentication failed - too many tries!\n");
      throw WarningException(LoadString(IDS_INTERNAL_ERROR), true);
    default:
      viewerLog.WriteLine(0, "Unknown QRD authentication result: %d\n", static_cast<int>(result));
      throw ErrorException(LoadString(IDS_INTERNAL_ERROR));
  }
}

}  // namespace

ProtocolVersion ExchangeProtocolVersion(Transport& transport) {
  // Thirteen bytes with only twelve read, so the line stays NUL-terminated for the parser and the
  // log.
  char line[13] = {};
  try {
    transport.ReadExact(line, 12);
  } catch (const Exception& e) {
    viewerLog.WriteLine(0, "Error reading protocol version: %s\n", e.Text().c_str());
    throw QuietException(e.Text());
  }
  ProtocolVersion server;
  if (!ParseVersionLine(line, &server))
    throw WarningException(LoadString(IDS_VERSION_MISMATCH), true);
  viewerLog.WriteLine(0, "RFB server supports protocol version %d.%d\n", server.major,
                      server.minor);
  // Example: 3.8 raises (3 <= 3 and 8 < 42), while 3.42 and 4.0 pass.
  if (server.major <= 3 && server.minor < 42)
    throw VersionException(LoadString(IDS_SERVER_TOO_OLD));

  char answer[13];
  // snprintf writes the 12 characters "RFB 003.042\n" plus a NUL into 13 bytes; only the 12 are
  // sent.
  std::snprintf(answer, sizeof answer, "RFB %03d.%03d\n", kClientVersion.major,
                kClientVersion.minor);
  transport.WriteExact(answer, 12);
  viewerLog.WriteLine(0, "Connected to RFB server version: %d.%d, using protocol version %d.%d\n",
                      server.major, server.minor, kClientVersion.major, kClientVersion.minor);
  return server;
}

void Authenticate(Transport& transport, const char* password) {
  const uint32_t scheme = ReadU32(transport);
  switch (scheme) {
    case kSchemeFailed: {
      // The reason's 32-bit length comes first, then the text, which becomes the exception's
      // message.
      const std::string reason = ReadText(transport, ReadU32(transport), "failure reason");
      viewerLog.WriteLine(0, "RFB connection failed, reason: %s\n", reason.c_str());
      throw WarningException(reason, true);
    }
    case kSchemeNone:
      viewerLog.WriteLine(0, "No authentication needed\n");
      return;
    case kSchemeChallenge:
      RunChallenge(transport, password);
      return;
    default:
      viewerLog.WriteLine(0, "Unknown authentication scheme from RFB server: %d\n",
                          static_cast<int>(scheme));
      throw ErrorException("Unknown authentication scheme!");
  }
}

void WriteClientInit(Transport& transport, bool shared) {
  // One byte: 1 asks to share the desktop with other clients, 0 asks to have it alone.
  const uint8_t flag = shared ? 1 : 0;
  transport.WriteExact(&flag, 1);
}

ServerInit ReadServerInitialisation(Transport& transport) {
  // Width (2 bytes), height (2), the 16-byte pixel format and the 4-byte name length, read as 24
  // bytes in one call.
  uint8_t record[24];
  transport.ReadExact(record, sizeof record);
  ServerInit init;
  init.width = wire::GetU16(record);
  init.height = wire::GetU16(record + 2);
  init.format = PixelFormat::FromWire(record + 4);
  // The name follows the record and is cut at its first NUL.
  init.desktopName = ReadText(transport, wire::GetU32(record + 20), "desktop name");
  viewerLog.WriteLine(0, "Desktop name \"%s\"\n", init.desktopName.c_str());
  viewerLog.WriteLine(1, "Geometry %d x %d depth %d\n", init.width, init.height, init.format.depth);
  return init;
}
