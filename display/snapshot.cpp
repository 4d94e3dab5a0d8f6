#include "display/snapshot.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/strings.h"
#include "display/framebuffer_image.h"
#include "display/png_rows.h"
#include "platform/message_box.h"
#include "session/client_connection.h"
#include "session/fidelity_map.h"
#include "session/framebuffer.h"

namespace {

// The time a snapshot takes grows with its pixels at the speed of its compression. Up to a 4K
// screen it is compressed well, up to an 8K screen (7680 x 4320) by runs, and beyond that only
// its rows that are mostly runs are compressed: even the largest framebuffer a server may
// announce is then written in a few passes over its pixels, and a session ends promptly.
PngRowWriter::Compression CompressionFor(int width, int height) {
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels <= 3840LL * 2160) return PngRowWriter::Compression::Thorough;
  if (pixels <= 7680LL * 4320) return PngRowWriter::Compression::Runs;
  return PngRowWriter::Compression::RunsOrStored;
}

// What every written file logs, and how every failed one is shown.
bool Report(bool written, bool empty, const char* title, const char* what,
            const std::string& path) {
  if (written) {
    viewerLog.WriteLine(1, "%s written to %s\n", title, path.c_str());
    return true;
  }
  const std::string text = empty ? "No screen image to write to " + path
                                 : std::string("Could not write the ") + what + " " + path;
  viewerLog.WriteLine(0, "%s\n", text.c_str());
  platform::ShowMessageBox(platform::MessageKind::Error, LoadString(IDS_CAPTION), text);
  return false;
}

bool WriteMaskRows(const FidelityMap& map, const std::string& path) {
  PngRowWriter png(path, map.Width(), map.Height(), CompressionFor(map.Width(), map.Height()),
                   PngRowWriter::Layout::OneBit);
  std::vector<uint8_t> row((static_cast<size_t>(map.Width()) + 7) / 8);
  for (int y = 0; y < map.Height(); ++y) {
    map.PackedRow(y, row.data());
    if (!png.WriteRow(row.data())) break;
  }
  return png.Finish();
}

bool WriteRows(const Framebuffer& fb, const std::string& path) {
  const int width = fb.Width(), height = fb.Height();
  PngRowWriter png(path, width, height, CompressionFor(width, height));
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
  return Report(written, empty, "Snapshot", "snapshot", path);
}

bool WriteLossyMask(const FidelityMap& map, omni_mutex& bitmapLock, const std::string& path) {
  bool empty = false, written = false;
  {
    omni_mutex_lock lock(bitmapLock);
    empty = map.Width() <= 0 || map.Height() <= 0;
    written = !empty && WriteMaskRows(map, path);
  }
  return Report(written, empty, "Lossy mask", "lossy mask", path);
}

std::string LossyMaskPath(const std::string& snapshotPath) {
  const std::string png = ".png";
  const bool named = snapshotPath.size() >= png.size() &&
                     snapshotPath.compare(snapshotPath.size() - png.size(), png.size(), png) == 0;
  return (named ? snapshotPath.substr(0, snapshotPath.size() - png.size()) : snapshotPath) +
         ".lossy.png";
}

void WriteCapture(ClientConnection& session, const std::string& snapshotPath) {
  WriteSnapshot(session.GetFramebuffer(), session.BitmapLock(), snapshotPath);
  WriteLossyMask(session.Fidelity(), session.BitmapLock(), LossyMaskPath(snapshotPath));
  int width, height;
  uint64_t lossy;
  {
    omni_mutex_lock lock(session.BitmapLock());
    const FidelityMap& map = session.Fidelity();
    width = map.Width();
    height = map.Height();
    lossy = map.LossyPixels();
  }
  const double all = double(width) * double(height);
  std::fprintf(stderr, "halvora: %d updates, screen %dx%d, lossy pixels %.2f%%\n",
               session.CompletedUpdates(), width, height,
               all > 0 ? 100.0 * double(lossy) / all : 0.0);
}
