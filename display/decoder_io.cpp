/*
 * Moves session input through the session's network buffer, either keeping it or dropping it piece
 * by piece, ends a session with a logged, formatted warning, and checks that the framebuffer's
 * pixel width can be drawn.
 */
#include "display/decoder_io.h"

#include <cstdarg>
#include <cstdio>

#include "core/exceptions.h"
#include "core/log.h"

namespace decoder_io {

uint8_t* ReadToNetworkBuffer(ClientConnection& session, int n) {
  session.EnsureNetworkBuffer(n);
  uint8_t* buffer = session.NetworkBuffer();
  session.ReadExact(buffer, n);
  return buffer;
}

void SkipInput(ClientConnection& session, uint64_t n) {
  // A zero-sized buffer still yields pieces of one byte, so the loop always makes progress.
  const uint64_t piece = std::max<uint64_t>(session.NetworkBufferSize(), 1);
  while (n > 0) {
    const int take = static_cast<int>(std::min(n, piece));
    ReadToNetworkBuffer(session, take);
    n -= static_cast<uint64_t>(take);
  }
}

void EndSession(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  viewerLog.WriteLine(0, "%s", text);
  throw WarningException(text, true);
}

bool CheckDrawable(ClientConnection& session) {
  const int bits = session.GetFramebuffer().Format().bitsPerPixel;
  if (DrawableBitsPerPixel(bits)) return true;
  viewerLog.WriteLine(0, "Invalid number of bits per pixel: %d\n", bits);
  return false;
}

}  // namespace decoder_io
