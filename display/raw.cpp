#include <omnithread.h>

#include <algorithm>

#include "display/classic_decoders.h"
#include "display/decoder_io.h"

void DecodeRaw(ClientConnection& session, const RectangleHeader& rect) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int rowBytes = rect.width * framebuffer.BytesPerPixel();
  if (rowBytes == 0 || rect.height == 0) return;
  const bool drawable = decoder_io::DrawableBitsPerPixel(framebuffer.Format().bitsPerPixel);
  const int bandRows = std::max(1, decoder_io::kBandBytes / rowBytes);
  for (int row = 0; row < rect.height; row += bandRows) {
    const int rows = std::min(bandRows, rect.height - row);
    if (drawable) {
      // The wire rows are the framebuffer's own layout: inside the bitmap they are read where
      // they belong, without a copy through the network buffer.
      omni_mutex_lock lock(session.BitmapLock());
      if (uint8_t* at = framebuffer.AreaInside(rect.x, rect.y + row, rect.width, rows)) {
        decoder_io::ReadRows(session, at, rowBytes, framebuffer.Stride(), rows);
        continue;
      }
    }
    const uint8_t* pixels = decoder_io::ReadToNetworkBuffer(session, rows * rowBytes);
    if (!drawable) continue;
    omni_mutex_lock lock(session.BitmapLock());
    framebuffer.CopyDataToBitmap(pixels, framebuffer.Format().bitsPerPixel, rect.x, rect.y + row,
                                 rect.width, rows);
  }
  if (!drawable) decoder_io::CheckDrawable(session);
}
