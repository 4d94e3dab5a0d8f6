// One fuzz input through the display's rectangle decoders over a session's transport: Raw,
// CopyRect, RRE, CoRRE, Hextile, Zlib, Tight, ZlibHex, codec rectangles (9) and the cursor
// shape pseudo-encodings (-240, -239), with a soft cursor in place.
//
// Input: a byte choosing the pixel format (8, 16, 32 bits, 32 bits at depth 24), the
// framebuffer's width and height less one (up to 64 each), then a stream of rectangle headers
// and their data. The stream is fed through a socketpair and read the way the update loop reads
// it (drawing rectangles with the cursor's area reserved around them) until a decoder ends the
// session, the data runs out or a header names an encoding outside the list.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/session_list.h"
#include "core/exceptions.h"
#include "display/decoders.h"
#include "display/soft_cursor.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"
#include "session/wire.h"

namespace rectangle_fuzz {

constexpr PixelFormat kDepth24{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
inline const PixelFormat kFormats[] = {pixel_formats::k8Bit, pixel_formats::k16Bit,
                                       pixel_formats::k32Bit, kDepth24};
// What one input can carry: the socket takes it whole, so no writer thread is needed.
constexpr size_t kMaxStream = 65536;
constexpr int32_t kXCursor = -240, kRichCursor = -239;

inline bool Drawing(int32_t encoding) { return encoding >= 0 && encoding <= 9 && encoding != 3; }

// Reserves the soft cursor's area around one drawing rectangle, as the update loop does, and
// releases it also when the decoder raises.
inline void DecodeUnderCursor(ClientConnection& session, const RectangleHeader& rect) {
  struct Release {
    ClientConnection& session;
    ~Release() { session.ReleaseCursorArea(); }
  };
  session.ReserveCursorArea(rect.x, rect.y, rect.width, rect.height);
  Release release{session};
  FindRectangleDecoder(rect.encoding)(session, rect);
}

inline void decode_input(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterDisplayDecoders(), true);
  (void)registered;
  if (size < 3) return;
  const PixelFormat& format = kFormats[data[0] & 3];
  const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  const size_t streamSize = std::min(size - 3, kMaxStream);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  const int buffer = 4 * static_cast<int>(kMaxStream);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (streamSize > 0 &&
      ::send(fds[1], data + 3, streamSize, MSG_NOSIGNAL) != static_cast<ssize_t>(streamSize)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::shutdown(fds[1], SHUT_WR);  // reading past the input ends the session: "Connection closed."

  QRDOptions options;
  SessionList sessions(options);
  {
    ClientConnection session(&sessions, fds[0]);
    session.GetFramebuffer().Create(width, height, format);
    SoftCursor cursor(session.GetFramebuffer(), session.CursorLock(), session.BitmapLock(),
                      [](int, int, int, int) {});
    session.SetSoftCursorHooks(&cursor);
    // The pointer in the middle of the screen, so that shapes are drawn over what decoders draw.
    cursor.MoveSoftCursor(width / 2, height / 2);
    try {
      for (;;) {
        uint8_t h[12];
        session.ReadExact(h, 12);
        const RectangleHeader rect{wire::GetU16(h), wire::GetU16(h + 2), wire::GetU16(h + 4),
                                   wire::GetU16(h + 6), wire::GetS32(h + 8)};
        if (rect.encoding == kXCursor || rect.encoding == kRichCursor)
          FindRectangleDecoder(rect.encoding)(session, rect);
        else if (Drawing(rect.encoding))
          DecodeUnderCursor(session, rect);
        else
          break;
      }
    } catch (const Exception&) {
      // The session would end here; the harness only cares that nothing went wrong before.
    }
    session.SetSoftCursorHooks(nullptr);
  }
  ::close(fds[1]);
}

}  // namespace rectangle_fuzz
