/*
 * Converts between pixel values of a bitmap layout and 8-bit RGB, and keeps a paintable QImage
 * view of a framebuffer. Track compares the framebuffer's memory, size and format with those it
 * last saw and, on any change, rebuilds the view: a few exact layouts and every 8-bit layout wrap
 * the bits directly, and the rest are left for conversion. ImageFor relies on that state, so Track
 * must run first; it returns the wrapped image or a scratch RGB32 image filled through PixelToRgb
 * for the asked area.
 */
#include "display/framebuffer_image.h"

#include <algorithm>

#include "session/framebuffer.h"

namespace {

// Rounds to nearest: red 200 at max 31 gives (6200 + 127) / 255 = 24.
uint32_t Scale8To(uint8_t c, uint16_t max) { return (static_cast<uint32_t>(c) * max + 127) / 255; }

uint8_t ScaleTo8(uint32_t v, uint16_t max) {
  // Truncates, and a zero max gives 0 rather than dividing by zero: 24 at max 31 gives 6120 / 31 =
  // 197.
  return max == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(v, max) * 255 / max);
}

bool Is(const PixelFormat& f, int bpp, int rmax, int gmax, int bmax, int rs, int gs, int bs) {
  return f.bitsPerPixel == bpp && f.redMax == rmax && f.greenMax == gmax && f.blueMax == bmax &&
         f.redShift == rs && f.greenShift == gs && f.blueShift == bs;
}

}  // namespace

QRgb PixelToRgb(uint32_t v, const PixelFormat& f) {
  const auto channel = [&](uint8_t shift, uint16_t max) {
    // A shift of 32 or more would be undefined on a 32-bit value, so such a channel reads as 0.
    return ScaleTo8(shift < 32 ? (v >> shift) & max : 0, max);
  };
  return qRgb(channel(f.redShift, f.redMax), channel(f.greenShift, f.greenMax),
              channel(f.blueShift, f.blueMax));
}

uint32_t ColourToPixel(const PixelFormat& layout, uint8_t red, uint8_t green, uint8_t blue) {
  const auto put = [](uint8_t c, uint16_t max, uint8_t shift) -> uint32_t {
    return shift < 32 ? Scale8To(c, max) << shift : 0;
  };
  return put(red, layout.redMax, layout.redShift) | put(green, layout.greenMax, layout.greenShift) |
         put(blue, layout.blueMax, layout.blueShift);
}

QVector<QRgb> EightBitColourTable(const PixelFormat& layout) {
  QVector<QRgb> table(256);
  for (int i = 0; i < 256; ++i) table[i] = PixelToRgb(static_cast<uint32_t>(i), layout);
  return table;
}

void FramebufferImage::Track(const Framebuffer& fb) {
  // An unchanged framebuffer keeps the existing view and scratch image.
  if (fb.Bits() == bits_ && fb.Width() == width_ && fb.Height() == height_ &&
      fb.Stride() == stride_ && fb.Format() == format_)
    return;
  bits_ = fb.Bits();
  width_ = fb.Width();
  height_ = fb.Height();
  stride_ = fb.Stride();
  format_ = fb.Format();
  layout_ = BitmapLayout(format_);
  image_ = QImage();
  scratch_ = QImage();
  direct_ = false;
  valid_ = false;
  // No bits or an empty size leaves valid_ false and image_ null.
  if (!bits_ || width_ <= 0 || height_ <= 0) return;

  const PixelFormat& l = layout_;
  QImage::Format wrap = QImage::Format_Invalid;
  if (Is(l, 32, 255, 255, 255, 16, 8, 0))
    wrap = QImage::Format_RGB32;
  else if (Is(l, 32, 255, 255, 255, 0, 8, 16))
    wrap = QImage::Format_RGBX8888;
  else if (Is(l, 16, 31, 63, 31, 11, 5, 0))
    wrap = QImage::Format_RGB16;
  else if (Is(l, 16, 31, 31, 31, 10, 5, 0))
    wrap = QImage::Format_RGB555;
  else if (l.bitsPerPixel == 8)
    wrap = QImage::Format_Indexed8;

  if (wrap != QImage::Format_Invalid) {
    // Painting never writes through this image, so the const cast does not reach the bits.
    image_ = QImage(const_cast<uint8_t*>(bits_), width_, height_, stride_, wrap);
    if (wrap == QImage::Format_Indexed8) image_.setColorTable(EightBitColourTable(l));
    direct_ = true;
  }
  // The converting path is valid without any image; a wrapped one only if Qt built it.
  valid_ = !direct_ || !image_.isNull();
}

const QImage& FramebufferImage::ImageFor(const Framebuffer& fb, int x, int y, int w, int h,
                                         QPoint* origin) {
  *origin = QPoint(0, 0);
  if (direct_ || !valid_) return image_;
  // Clips to the framebuffer, with x + w summed in long long so it cannot overflow: x = -5, w = 20
  // on a 10-wide framebuffer gives columns 0 up to 10.
  const int left = std::clamp(x, 0, width_), top = std::clamp(y, 0, height_);
  const int right =
      static_cast<int>(std::clamp<long long>(static_cast<long long>(x) + w, left, width_));
  const int bottom =
      static_cast<int>(std::clamp<long long>(static_cast<long long>(y) + h, top, height_));
  // Each dimension only grows, so a tall area and then a wide one leave a scratch image covering
  // both.
  if (scratch_.width() < right - left || scratch_.height() < bottom - top)
    scratch_ = QImage(std::max(scratch_.width(), right - left),
                      std::max(scratch_.height(), bottom - top), QImage::Format_RGB32);
  if (scratch_.isNull()) return scratch_;  // out of memory: the area is left unpainted
  const int bpp = fb.BytesPerPixel();
  for (int row = top; row < bottom; ++row) {
    const uint8_t* src =
        bits_ + static_cast<size_t>(row) * stride_ + static_cast<size_t>(left) * bpp;
    auto* dst = reinterpret_cast<QRgb*>(scratch_.scanLine(row - top));
    for (int col = left; col < right; ++col, src += bpp)
      *dst++ = PixelToRgb(fb.ReadPixel(src), layout_);
  }
  *origin = QPoint(left, top);
  return scratch_;
}
