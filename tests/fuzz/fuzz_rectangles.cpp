// libFuzzer harness: the rectangle decoders of Raw, CopyRect, RRE, CoRRE, Hextile, Zlib, Tight
// and ZlibHex over a session's transport. The first three bytes choose the pixel format and
// the framebuffer size; the rest is a stream of rectangle headers and their data, fed through
// a socketpair and read the way the update loop reads it, until a decoder ends the session or
// the data runs out.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/exceptions.h"
#include "app/session_list.h"
#include "display/decoders.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"

namespace {

constexpr PixelFormat kDepth24{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
const PixelFormat kFormats[] = {pixel_formats::k8Bit, pixel_formats::k16Bit, pixel_formats::k32Bit,
                                kDepth24};
// What one input can carry: the socket takes it whole, so no writer thread is needed.
constexpr size_t kMaxStream = 65536;

bool Fuzzed(int32_t encoding) {
  switch (encoding) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered =
      (RegisterClassicDecoders(), RegisterZlibDecoders(), RegisterTightDecoder(), true);
  (void)registered;
  if (size < 3) return 0;
  const PixelFormat& format = kFormats[data[0] & 3];
  const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  const size_t streamSize = std::min(size - 3, kMaxStream);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int buffer = 4 * static_cast<int>(kMaxStream);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (streamSize > 0 &&
      ::send(fds[1], data + 3, streamSize, MSG_NOSIGNAL) != static_cast<ssize_t>(streamSize)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  ::shutdown(fds[1], SHUT_WR);  // reading past the input ends the session: "Connection closed."

  QRDOptions options;
  SessionList sessions(options);
  {
    ClientConnection session(&sessions, fds[0]);
    session.GetFramebuffer().Create(width, height, format);
    try {
      for (;;) {
        uint8_t h[12];
        session.ReadExact(h, 12);
        const RectangleHeader rect{
            h[0] << 8 | h[1], h[2] << 8 | h[3], h[4] << 8 | h[5], h[6] << 8 | h[7],
            static_cast<int32_t>(uint32_t(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11])};
        if (!Fuzzed(rect.encoding)) break;
        FindRectangleDecoder(rect.encoding)(session, rect);
      }
    } catch (const Exception&) {
      // The session would end here; the harness only cares that nothing went wrong before.
    }
  }
  ::close(fds[1]);
  return 0;
}
