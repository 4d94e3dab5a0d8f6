#include "display/snapshot.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/strings.h"
#include "display/framebuffer_image.h"
#include "display/png_rows.h"
#include "platform/message_box.h"
#include "session/framebuffer.h"

namespace {

// Up to this many pixels (a 4K screen) the snapshot is compressed well; larger framebuffers are
// compressed fast, so that a session with an absurd screen still ends promptly.
constexpr long long kWellCompressedPixels = 3840 * 2160;

bool WriteRows(const Framebuffer& fb, const std::string& path) {
  const int width = fb.Width(), height = fb.Height();
  const long long pixels = static_cast<long long>(width) * height;
  PngRowWriter png(path, width, height, pixels > kWellCompressedPixels);
  const PixelFormat layout = BitmapLayout(fb.Format());
  // The usual layout (blue, green, red, unused in memory) needs no conversion of values.
  const bool bgrx = layout == BitmapLayout(pixel_formats::k32Bit);
  // Other layouts that the screen shows through Qt are converted by Qt, a row at a time, so that
  // the file holds what the window shows (narrow channels widened by repeating their top bits).
  FramebufferImage view;
  view.Track(fb);
  QPoint origin;
  const QImage* shown = !bgrx && view.Valid() && view.Direct()
                            ? &view.ImageFor(fb, 0, 0, width, height, &origin)
                            : nullptr;
  const int bpp = fb.BytesPerPixel();
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = fb.Bits() + static_cast<size_t>(y) * fb.Stride();
    uint8_t* dst = row.data();
    for (int x = 0; bgrx && x < width; ++x, src += 4) {
      *dst++ = src[2];
      *dst++ = src[1];
      *dst++ = src[0];
    }
    if (shown) {
      const QImage line = shown->copy(0, y, width, 1).convertToFormat(QImage::Format_RGB888);
      if (line.isNull()) return false;
      std::memcpy(dst, line.constScanLine(0), row.size());
    }
    for (int x = 0; !bgrx && !shown && x < width; ++x, src += bpp) {
      const QRgb c = PixelToRgb(fb.ReadPixel(src), layout);
      *dst++ = static_cast<uint8_t>(qRed(c));
      *dst++ = static_cast<uint8_t>(qGreen(c));
      *dst++ = static_cast<uint8_t>(qBlue(c));
    }
    if (!png.WriteRow(row.data())) break;
  }
  return png.Finish();
}

}  // namespace

bool WriteSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock,
                   const std::string& path) {
  bool empty = false, written = false;
  {
    omni_mutex_lock lock(bitmapLock);
    empty = !framebuffer.Bits() || framebuffer.Width() <= 0 || framebuffer.Height() <= 0;
    written = !empty && WriteRows(framebuffer, path);
  }
  if (written) {
    viewerLog.WriteLine(1, "Snapshot written to %s\n", path.c_str());
    return true;
  }
  const std::string text =
      empty ? "No screen image to write to " + path : "Could not write the snapshot " + path;
  viewerLog.WriteLine(0, "%s\n", text.c_str());
  platform::ShowMessageBox(platform::MessageKind::Error, LoadString(IDS_CAPTION), text);
  return false;
}
