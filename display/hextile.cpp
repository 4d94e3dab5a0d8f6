#include "display/classic_decoders.h"
#include "display/decoder_io.h"
#include "display/hextile_tile.h"

void DecodeHextile(ClientConnection& session, const RectangleHeader& rect) {
  // Tile bodies are sized by the pixel width; a format that cannot be drawn cannot be followed.
  if (!decoder_io::CheckDrawable(session))
    decoder_io::EndSession("Hextile: cannot follow %d bits per pixel\n",
                           session.GetFramebuffer().Format().bitsPerPixel);
  session.EnsureNetworkBuffer(16 * 16 * session.GetFramebuffer().Format().bitsPerPixel);
  hextile::Colours colours;
  decoder_io::ForEachTile(session, rect, [&](const decoder_io::Tile& tile) {
    if (hextile::DrawBufferedTile(session, tile, colours)) return;
    uint8_t subencoding;
    session.ReadExact(&subencoding, 1);
    if (subencoding & hextile::kRaw)
      hextile::ReadAndDrawRaw(session, tile);
    else
      hextile::ReadAndDrawBody(session, subencoding, tile, colours);
  });
}
