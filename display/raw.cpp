#include <omnithread.h>

#include <algorithm>

#include "display/classic_decoders.h"
#include "display/decoder_io.h"
#include "session/transport.h"

void DecodeRaw(ClientConnection& session, const RectangleHeader& rect) {
  Framebuffer& framebuffer = session.GetFramebuffer();
  const int rowBytes = rect.width * framebuffer.BytesPerPixel();
  if (rowBytes == 0 || rect.height == 0) return;
  const bool drawable = decoder_io::DrawableBitsPerPixel(framebuffer.Format().bitsPerPixel);
  const int bandRows = std::max(1, decoder_io::kBandBytes / rowBytes);
  // Rows inside the framebuffer are received straight into it: a copy through the network
  // buffer cost a third of the time. Rows too short for a receive to take about as much as a
  // read-ahead would go through the buffer instead, which costs fewer system calls.
  Transport& transport = session.GetTransport();
  const size_t stride = static_cast<size_t>(framebuffer.Stride());
  const bool longRows = (static_cast<size_t>(rowBytes) == stride ||
                         rowBytes * Transport::kRowsPerReceive >= Transport::kReadAheadSize);
  uint8_t* const inPlace = drawable && longRows && transport.CanReadGuarded()
                               ? framebuffer.AreaInside(rect.x, rect.y, rect.width, rect.height)
                               : nullptr;
  for (int row = 0; row < rect.height; row += bandRows) {
    const int rows = std::min(bandRows, rect.height - row);
    if (inPlace) {
      transport.ReadRowsGuarded(inPlace + static_cast<size_t>(row) * stride, rowBytes, stride, rows,
                                session.BitmapLock());
      continue;
    }
    // Read before the bitmap is locked: the window paints under that lock, and a read waits
    // for the network as long as the network takes.
    const uint8_t* pixels = decoder_io::ReadToNetworkBuffer(session, rows * rowBytes);
    if (!drawable) continue;
    omni_mutex_lock lock(session.BitmapLock());
    framebuffer.CopyDataToBitmap(pixels, framebuffer.Format().bitsPerPixel, rect.x, rect.y + row,
                                 rect.width, rows);
  }
  if (!drawable) decoder_io::CheckDrawable(session);
}
