// DES comes from OpenSSL's low-level interface, which version 3 marks as deprecated: the RFB
// challenge needs single DES in ECB mode and nothing else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "handshake.h"

#include <openssl/des.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace render_server {

namespace {

// Security-type and security-result words, each sent as one 32-bit value: the server names the one
// scheme it will use rather than offering a list.
constexpr uint32_t kSchemeNone = 1, kSchemeDes = 2;
constexpr uint32_t kAuthOk = 0, kAuthFailed = 1;

// Reverses the bit order of a byte, as the RFB DES key expects for each password byte: 0x01
// becomes 0x80 and 0x03 becomes 0xC0.
uint8_t Mirror(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

void SendU32(Connection& c, uint32_t v) {
  Bytes b;
  PutU32(b, v);
  c.Send(b);
}

}  // namespace

// The key is the first eight password bytes, bit-mirrored; a shorter password leaves the rest of
// the zero-initialised key at zero, and a longer one is cut at eight. The two 8-byte halves of the
// challenge are encrypted independently (ECB), and the key material is wiped afterwards.
void DesResponse(const std::string& password, const uint8_t challenge[16], uint8_t response[16]) {
  DES_cblock key{};
  for (size_t i = 0; i < 8 && i < password.size(); ++i)
    key[i] = Mirror(static_cast<uint8_t>(password[i]));
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  for (int block = 0; block < 2; ++block) {
    DES_cblock in, out;
    std::memcpy(in, challenge + 8 * block, 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    std::memcpy(response + 8 * block, out, 8);
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(&schedule, sizeof schedule);
}

HandshakeResult RunHandshake(Connection& connection, const HandshakeSettings& settings,
                             Statistics& statistics) {
  HandshakeResult result;
  char version[13];
  // "RFB 003.042\n" is 12 characters; the buffer holds one more for snprintf's terminator, which
  // is not sent.
  std::snprintf(version, sizeof version, "RFB %03d.%03d\n", settings.major, settings.minor);
  connection.Send(version, 12);
  // The 13th byte stays zero, so sscanf always sees a terminated string; only the two numbers are
  // checked, not the exact spacing.
  char answer[13] = {};
  connection.ReceiveExact(answer, 12);
  if (std::sscanf(answer, "RFB %03d.%03d\n", &result.clientMajor, &result.clientMinor) != 2)
    throw std::runtime_error("the client's version line is not RFB");
  statistics.Mark("version");

  // With no password the client is told "none", and no challenge or result word follows.
  if (settings.password.empty()) {
    SendU32(connection, kSchemeNone);
  } else {
    SendU32(connection, kSchemeDes);
    uint8_t challenge[16], response[16], expected[16];
    if (RAND_bytes(challenge, sizeof challenge) != 1)
      throw std::runtime_error("no random challenge");
    connection.Send(challenge, sizeof challenge);
    connection.ReceiveExact(response, sizeof response);
    DesResponse(settings.password, challenge, expected);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    const bool ok = CRYPTO_memcmp(expected, response, sizeof expected) == 0;
    // The result goes out before the throw, so a failing client still hears why the connection
    // ends.
    SendU32(connection, ok ? kAuthOk : kAuthFailed);
    if (!ok) throw std::runtime_error("authentication failed");
  }
  statistics.Mark("authenticated");

  // ClientInit is one byte; any nonzero value counts as shared.
  uint8_t shared = 0;
  connection.ReceiveExact(&shared, 1);
  result.shared = shared != 0;
  Bytes init;
  // ServerInit: width and height as 16 bits each (larger values are truncated by the cast), the
  // 16-byte pixel format, then the name's length and bytes.
  PutU16(init, static_cast<uint16_t>(settings.width));
  PutU16(init, static_cast<uint16_t>(settings.height));
  settings.format.Write(init);
  PutU32(init, static_cast<uint32_t>(settings.desktopName.size()));
  PutBytes(init, settings.desktopName.data(), settings.desktopName.size());
  connection.Send(init);
  statistics.Mark("server_init");
  return result;
}

}  // namespace render_server
