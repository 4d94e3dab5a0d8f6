#include <omnithread.h>

#include <algorithm>

#include "display/classic_decoders.h"
#include "display/decoder_io.h"
#include "session/wire.h"

namespace {

// Subrectangles drawn per read: the count is a 32-bit value from the server, so the block is
// taken in pieces instead of one allocation of whatever size the count implies.
constexpr uint32_t kSubrectsPerRead = 65536;

// RRE and CoRRE differ only in the width of the subrectangle coordinates.
template <int CoordinateBytes>
void DecodeSubrects(ClientConnection& session, const RectangleHeader& rect) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bpp = framebuffer.BytesPerPixel();
  const bool drawable = decoder_io::CheckDrawable(session);
  uint8_t header[8];
  session.ReadExact(header, 4 + bpp);
  uint32_t remaining = wire::GetU32(header);
  if (drawable) {
    omni_mutex_lock lock(session.BitmapLock());
    framebuffer.FillRect(rect.x, rect.y, rect.width, rect.height,
                         framebuffer.ReadPixel(header + 4));
  }

  const int recordBytes = bpp + 4 * CoordinateBytes;
  auto coordinate = [](const uint8_t* p) {
    if constexpr (CoordinateBytes == 2)
      return int(wire::GetU16(p));
    else
      return int(*p);
  };
  while (remaining > 0) {
    const uint32_t count = std::min(remaining, kSubrectsPerRead);
    remaining -= count;
    const uint8_t* p =
        decoder_io::ReadToNetworkBuffer(session, static_cast<int>(count) * recordBytes);
    if (!drawable) continue;
    omni_mutex_lock lock(session.BitmapLock());
    for (uint32_t i = 0; i < count; ++i, p += recordBytes) {
      const uint8_t* c = p + bpp;
      framebuffer.FillRect(rect.x + coordinate(c), rect.y + coordinate(c + CoordinateBytes),
                           coordinate(c + 2 * CoordinateBytes), coordinate(c + 3 * CoordinateBytes),
                           framebuffer.ReadPixel(p));
    }
  }
}

}  // namespace

void DecodeRre(ClientConnection& session, const RectangleHeader& rect) {
  DecodeSubrects<2>(session, rect);
}
void DecodeCoRre(ClientConnection& session, const RectangleHeader& rect) {
  DecodeSubrects<1>(session, rect);
}
