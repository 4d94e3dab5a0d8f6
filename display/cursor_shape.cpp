#include <algorithm>
#include <vector>

#include "core/log.h"
#include "display/decoders.h"
#include "display/framebuffer_image.h"
#include "display/soft_cursor.h"
#include "session/client_connection.h"
#include "session/rectangle_decoder.h"

namespace {

constexpr int32_t kEncodingXCursor = -240;
constexpr int32_t kEncodingRichCursor = -239;
// Discarded payloads are read through the network buffer in pieces of this size.
constexpr uint64_t kDiscardChunk = 65536;

// The soft cursor the window gave the session; a session without one (a headless window) gets
// the shapes read and discarded.
SoftCursor* SoftCursorOf(ClientConnection& session) {
  return dynamic_cast<SoftCursor*>(session.CursorHooks());
}

void Discard(ClientConnection& session, uint64_t bytes) {
  session.EnsureNetworkBuffer(std::min(bytes, kDiscardChunk));
  while (bytes > 0) {
    const int n = static_cast<int>(std::min(bytes, kDiscardChunk));
    session.ReadExact(session.NetworkBuffer(), n);
    bytes -= static_cast<uint64_t>(n);
  }
}

// Mask bit 1 = the cursor pixel is drawn; rows padded to whole bytes, most significant bit
// first.
std::vector<uint8_t> ExpandBitmap(const uint8_t* bits, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bits + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x)
      out[static_cast<size_t>(y) * width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
  }
  return out;
}

void ReadCursorShape(ClientConnection& session, const RectangleHeader& rect) {
  const int width = rect.width, height = rect.height;
  viewerLog.WriteLine(6, "Receiving cursor shape update, cursor %dx%d\n", width, height);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  const size_t bitmapSize = static_cast<size_t>(height) * rowBytes;
  SoftCursor* cursor = SoftCursorOf(session);
  if (cursor) cursor->DropSoftCursor();
  if (width == 0 || height == 0) return;

  const bool xcursor = rect.encoding == kEncodingXCursor;
  const int bpp = session.BytesPerPixel();
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  const uint64_t payload = xcursor ? 6 + 2 * bitmapSize : pixelCount * bpp + bitmapSize;
  if (width > SoftCursor::kMaxSize || height > SoftCursor::kMaxSize) {
    viewerLog.WriteLine(1, "Cursor shape %dx%d too large, ignored\n", width, height);
    Discard(session, payload);
    return;
  }
  if (!cursor || session.Options().noRemoteCursor) {
    Discard(session, payload);
    return;
  }

  // Within the size limit the whole payload fits the network buffer in one read.
  session.EnsureNetworkBuffer(payload);
  const uint8_t* data = session.NetworkBuffer();
  session.ReadExact(session.NetworkBuffer(), static_cast<int>(payload));

  std::vector<uint32_t> pixels(pixelCount);
  const uint8_t* maskBits;
  if (xcursor) {
    const PixelFormat layout = BitmapLayout(session.GetFramebuffer().Format());
    const uint32_t foreground = ColourToPixel(layout, data[0], data[1], data[2]);
    const uint32_t background = ColourToPixel(layout, data[3], data[4], data[5]);
    const std::vector<uint8_t> source = ExpandBitmap(data + 6, width, height);
    for (size_t i = 0; i < pixelCount; ++i) pixels[i] = source[i] ? foreground : background;
    maskBits = data + 6 + bitmapSize;
  } else {
    // Pixels in the session's format, kept as the framebuffer stores them.
    const uint8_t* p = data;
    for (size_t i = 0; i < pixelCount; ++i, p += bpp) {
      uint32_t v = 0;
      for (int b = 0; b < bpp; ++b) v |= static_cast<uint32_t>(p[b]) << (8 * b);
      pixels[i] = v;
    }
    maskBits = data + pixelCount * bpp;
  }
  cursor->SetShape(width, height, rect.x, rect.y, std::move(pixels),
                   ExpandBitmap(maskBits, width, height));
}

}  // namespace

void RegisterCursorShapeDecoders() {
  RegisterRectangleDecoder(kEncodingXCursor, ExactDecoder<ReadCursorShape>);
  RegisterRectangleDecoder(kEncodingRichCursor, ExactDecoder<ReadCursorShape>);
}
