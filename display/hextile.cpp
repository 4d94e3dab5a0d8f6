#include "display/classic_decoders.h"
#include "display/decoder_io.h"
#include "display/hextile_tile.h"
#include "display/prefetch.h"
#include "session/framebuffer.h"

void DecodeHextile(ClientConnection& session, const RectangleHeader& rect) {
  // Tile bodies are sized by the pixel width; a format that cannot be drawn cannot be followed.
  if (!decoder_io::CheckDrawable(session))
    decoder_io::EndSession("Hextile: cannot follow %d bits per pixel\n",
                           session.GetFramebuffer().Format().bitsPerPixel);
  session.EnsureNetworkBuffer(16 * 16 * session.GetFramebuffer().Format().bitsPerPixel);
  hextile::Colours colours;
  Framebuffer& framebuffer = session.GetFramebuffer();
  const auto bits = reinterpret_cast<uintptr_t>(framebuffer.Bits());
  const auto stride = static_cast<uintptr_t>(framebuffer.Stride());
  const auto bytesPerPixel = static_cast<uintptr_t>(framebuffer.BytesPerPixel());
  decoder_io::ForEachTile(session, rect, [&](const decoder_io::Tile& tile) {
    // Tiles are written 16 short rows at a time across the screen, a pattern the processor's
    // own prefetcher does not follow: the lines of the tile after next are asked for now.
    const uintptr_t ahead =
        bits + uintptr_t(tile.y) * stride + uintptr_t(tile.x + 32) * bytesPerPixel;
    for (int r = 0; r < tile.height; ++r) PrefetchLineForWrite(ahead + uintptr_t(r) * stride);
    if (hextile::DrawBufferedTile(session, tile, colours)) return;
    uint8_t subencoding;
    session.ReadExact(&subencoding, 1);
    if (subencoding & hextile::kRaw)
      hextile::ReadAndDrawRaw(session, tile);
    else
      hextile::ReadAndDrawBody(session, subencoding, tile, colours);
  });
}
