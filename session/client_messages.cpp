/*
 * Builds the session's client-to-server messages, each laid out in a local buffer with the wire
 * helpers writing big-endian fields at fixed offsets and sent with one WriteExact. Announcing
 * format and encodings sends two messages, plus the capability report for a 3.42 server. Its
 * encoding list comes from BuildEncodingList, which may lower the session's preferred encoding.
 * Update requests read the size a NewFBSize may change, and the dormant flag decides whether a
 * painted update brings the next request.
 */
#include "session/client_messages.h"

#include <algorithm>
#include <vector>

#include "quarlin.h"

#include "core/log.h"
#include "core/options.h"
#include "session/client_connection.h"
#include "session/display_hooks.h"
#include "session/wire.h"

namespace {

// Each level pseudo-encoding is a base plus the level: compress level 6 goes out as -256 + 6 =
// -250, and quality level 9 as -32 + 9 = -23.
constexpr int32_t kCompressLevelBase = -256;
constexpr int32_t kQualityLevelBase = -32;
constexpr int32_t kCursorShapes[] = {-240, -239};
constexpr int32_t kLastRect = -224;
constexpr int32_t kNewFBSize = -223;
constexpr uint8_t kCacheResetValue = 3;
constexpr int kMaxNameLength = 255;

// Bounds are checked before indexing, so a preference lowered to -1 indexes nothing.
bool Enabled(const QRDOptions& options, int encoding) {
  return encoding >= 0 && encoding < kEncodingSlots && options.useEncoding[encoding];
}

}  // namespace

std::vector<int32_t> BuildEncodingList(QRDOptions& options) {
  std::vector<int32_t> list;
  // When the preferred slot is disabled, the preference drops by one and the next step tests it.
  // Preferred 7 with 7 off and 6 on puts 6 first and leaves 6 in the options; with nothing on, the
  // preference ends at -1.
  for (int e = kEncodingSlots - 1; e >= 0; --e) {
    if (e != options.preferredEncoding) continue;
    if (Enabled(options, e))
      list.push_back(e);
    else
      --options.preferredEncoding;
  }
  // The rest follow highest first, skipping the preferred one already in front.
  for (int e = kEncodingSlots - 1; e >= 0; --e)
    if (Enabled(options, e) && e != options.preferredEncoding) list.push_back(e);

  const bool zlibFamily =
      std::any_of(list.begin(), list.end(), [](int32_t e) { return e >= 6 && e <= 9; });
  // A compress level is sent only beside one of encodings 6 to 9.
  if (zlibFamily && options.useCompressLevel && options.compressLevel >= 0 &&
      options.compressLevel <= 9)
    list.push_back(kCompressLevelBase + options.compressLevel);
  if (options.cursorShape)
    list.insert(list.end(), std::begin(kCursorShapes), std::end(kCursorShapes));
  if (options.useQuality && options.qualityLevel >= 0 && options.qualityLevel <= 9)
    list.push_back(kQualityLevelBase + options.qualityLevel);
  list.push_back(kLastRect);
  list.push_back(kNewFBSize);
  return list;
}

void ClientConnection::AnnounceFormatAndEncodings() {
  // Type byte, three zero padding bytes, then the 16-byte pixel format at offset 4; the brace
  // initialiser zeroes the padding.
  uint8_t setPixelFormat[20] = {client_message::kSetPixelFormat};
  clientFormat_.ToWire(setPixelFormat + 4);
  WriteExact(setPixelFormat, sizeof setPixelFormat);

  // A 16-bit client decodes Hextile fastest; it goes first whatever was configured.
  if (clientFormat_.bitsPerPixel == 16) options_.preferredEncoding = 5;
  const std::vector<int32_t> encodings = BuildEncodingList(options_);
  // Four header bytes, then four per encoding: five encodings make 24 bytes. Negative
  // pseudo-encodings go out in two's complement through the cast.
  std::vector<uint8_t> setEncodings(4 + 4 * encodings.size());
  setEncodings[0] = client_message::kSetEncodings;
  wire::PutU16(&setEncodings[2], static_cast<uint16_t>(encodings.size()));
  for (size_t i = 0; i < encodings.size(); ++i)
    wire::PutU32(&setEncodings[4 + 4 * i], static_cast<uint32_t>(encodings[i]));
  WriteExact(setEncodings.data(), static_cast<int>(setEncodings.size()));

  if (serverVersion_.AtPrivateLevel()) ReportCodecCapabilities();
}

void ClientConnection::SendUpdateRequest(bool incremental) {
  viewerLog.WriteLine(10, "Request %s update\n", incremental ? "incremental" : "full");
  uint8_t request[10] = {client_message::kFramebufferUpdateRequest,
                         static_cast<uint8_t>(incremental ? 1 : 0)};
  // x and y stay zero, so each request covers the whole framebuffer.
  wire::PutU16(request + 6, static_cast<uint16_t>(framebufferWidth_));
  wire::PutU16(request + 8, static_cast<uint16_t>(framebufferHeight_));
  WriteExact(request, sizeof request);
}

void ClientConnection::RequestIncrementalUpdate() { SendUpdateRequest(true); }

void ClientConnection::RequestFullUpdate() { SendUpdateRequest(false); }

void ClientConnection::RequestNextUpdate() {
  if (dormant_) return;
  RequestIncrementalUpdate();
}

void ClientConnection::EnterDormantMode() {
  viewerLog.WriteLine(5, "%s dormant mode\n", "Entering");
  dormant_ = true;
}

void ClientConnection::LeaveDormantMode() {
  viewerLog.WriteLine(5, "%s dormant mode\n", "Leaving");
  dormant_ = false;
  // Requests were skipped while dormant, so nothing would arrive without this one.
  RequestIncrementalUpdate();
}

void ClientConnection::SendKeyEvent(uint32_t keysym, bool down) {
  uint8_t event[8] = {client_message::kKeyEvent, static_cast<uint8_t>(down ? 1 : 0)};
  wire::PutU32(event + 4, keysym);
  WriteExact(event, sizeof event);
  viewerLog.WriteLine(6, "SendKeyEvent: key = x%04x status = %s\n", keysym, down ? "down" : "up");
}

void ClientConnection::SendPointerEvent(int x, int y, int buttonMask) {
  // Coordinates travel as 16 bits; clamping keeps a far-off position from wrapping round.
  x = std::clamp(x, 0, 0xFFFF);
  y = std::clamp(y, 0, 0xFFFF);
  // The local soft cursor follows the clamped position before the server hears of it.
  if (SoftCursorHooks* hooks = cursorHooks_) hooks->MoveSoftCursor(x, y);
  uint8_t event[6] = {client_message::kPointerEvent, static_cast<uint8_t>(buttonMask)};
  wire::PutU16(event + 2, static_cast<uint16_t>(x));
  wire::PutU16(event + 4, static_cast<uint16_t>(y));
  WriteExact(event, sizeof event);
}

void ClientConnection::SendClientCutText(const char* text, int length) {
  // A negative length sends an empty cut text, and text is then not read.
  length = std::max(length, 0);
  std::vector<uint8_t> message(8 + static_cast<size_t>(length));
  message[0] = client_message::kClientCutText;
  wire::PutU32(&message[4], static_cast<uint32_t>(length));
  if (length > 0) std::copy(text, text + length, message.begin() + 8);
  WriteExact(message.data(), static_cast<int>(message.size()));
  viewerLog.WriteLine(6, "Sent %d bytes of clipboard\n", length);
}

void ClientConnection::SendCacheResetNotice() {
  if (!serverVersion_.AtPrivateLevel()) return;
  quarlin_cache_reset(codecContext_);
  const uint8_t notice[4] = {client_message::kCacheReset, 0, 0, kCacheResetValue};
  WriteExact(notice, sizeof notice);
}

void ClientConnection::SendApplicationMessage(const char* application, int applicationLength,
                                              const char* messageId, int messageIdLength,
                                              const char* body, int bodyLength) {
  const int a = std::clamp(applicationLength, 0, kMaxNameLength);
  const int m = std::clamp(messageIdLength, 0, kMaxNameLength);
  const int n = std::max(bodyLength, 0);
  // Eight header bytes, then the three parts: lengths 4, 3 and 10 make 25 bytes.
  std::vector<uint8_t> message(8 + static_cast<size_t>(a) + m + n);
  message[0] = client_message::kApplicationMessage;
  message[1] = static_cast<uint8_t>(a);
  message[2] = static_cast<uint8_t>(m);
  wire::PutU32(&message[4], static_cast<uint32_t>(n));
  auto out = message.begin() + 8;
  out = std::copy(application, application + a, out);
  out = std::copy(messageId, messageId + m, out);
  std::copy(body, body + n, out);
  WriteExact(message.data(), static_cast<int>(message.size()));
  viewerLog.WriteLine(6, "Sent %d bytes of application msg\n", n);
}
