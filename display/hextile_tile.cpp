#include "display/hextile_tile.h"

#include "session/client_connection.h"
#include "session/framebuffer.h"

namespace hextile {

namespace {

// Largest body: two pixels, a count and 255 coloured subrectangles of 32-bit pixels.
constexpr int kMaxBodyBytes = 2 * 4 + 1 + 255 * (4 + 2);

int HeaderBytes(uint8_t subencoding, int bytesPerPixel) {
  return ((subencoding & kBackgroundSpecified) ? bytesPerPixel : 0) +
         ((subencoding & kForegroundSpecified) ? bytesPerPixel : 0) +
         ((subencoding & kAnySubrects) ? 1 : 0);
}

int SubrectBytes(uint8_t subencoding, int count, int bytesPerPixel) {
  return count * ((subencoding & kSubrectsColoured) ? bytesPerPixel + 2 : 2);
}

}  // namespace

bool DrawBody(Framebuffer& framebuffer, uint8_t subencoding, const uint8_t* body, size_t size,
              const decoder_io::Tile& tile, Colours& colours) {
  const int bpp = framebuffer.BytesPerPixel();
  const size_t header = static_cast<size_t>(HeaderBytes(subencoding, bpp));
  if (size < header) return false;
  const int count = (subencoding & kAnySubrects) ? body[header - 1] : 0;
  if (size - header < static_cast<size_t>(SubrectBytes(subencoding, count, bpp))) return false;

  const uint8_t* p = body;
  if (subencoding & kBackgroundSpecified) {
    colours.background = framebuffer.ReadPixel(p);
    p += bpp;
  }
  framebuffer.FillRect(tile.x, tile.y, tile.width, tile.height, colours.background);
  if (subencoding & kForegroundSpecified) {
    colours.foreground = framebuffer.ReadPixel(p);
    p += bpp;
  }
  if (!(subencoding & kAnySubrects)) return true;
  ++p;  // the count
  const bool coloured = subencoding & kSubrectsColoured;
  for (int i = 0; i < count; ++i) {
    if (coloured) {
      colours.foreground = framebuffer.ReadPixel(p);
      p += bpp;
    }
    const int position = p[0], size_byte = p[1];
    p += 2;
    framebuffer.FillRect(tile.x + (position >> 4), tile.y + (position & 15), (size_byte >> 4) + 1,
                         (size_byte & 15) + 1, colours.foreground);
  }
  return true;
}

void ReadAndDrawBody(ClientConnection& session, uint8_t subencoding, const decoder_io::Tile& tile,
                     Colours& colours) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int bpp = framebuffer.BytesPerPixel();
  uint8_t body[kMaxBodyBytes];
  const int header = HeaderBytes(subencoding, bpp);
  if (header > 0) session.ReadExact(body, header);
  int size = header;
  if (subencoding & kAnySubrects) {
    const int subrects = SubrectBytes(subencoding, body[header - 1], bpp);
    session.ReadExact(body + header, subrects);
    size += subrects;
  }
  DrawBody(framebuffer, subencoding, body, static_cast<size_t>(size), tile, colours);
}

void ReadAndDrawRaw(ClientConnection& session, const decoder_io::Tile& tile) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const uint8_t* pixels = decoder_io::ReadToNetworkBuffer(
      session, tile.width * tile.height * framebuffer.BytesPerPixel());
  framebuffer.CopyDataToBitmap(pixels, framebuffer.Format().bitsPerPixel, tile.x, tile.y,
                               tile.width, tile.height);
}

}  // namespace hextile
