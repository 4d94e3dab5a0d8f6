#pragma once

#include <QImage>
#include <QPoint>
#include <QVector>
#include <cstdint>

#include "session/pixel_format.h"

class Framebuffer;

// The colour of a pixel value of the bitmap layout.
QRgb PixelToRgb(uint32_t pixel, const PixelFormat& layout);

// The pixel value (little-endian, bitmap layout) nearest to an 8-bit RGB colour.
uint32_t ColourToPixel(const PixelFormat& layout, uint8_t red, uint8_t green, uint8_t blue);

// A view of the framebuffer for painting. The common layouts wrap the bitmap without a copy
// (32 bits 8-8-8: RGB32; 16 bits 5-6-5: RGB16; 5-5-5: RGB555; 32 bits with red low: RGBX8888);
// 8-bit layouts wrap it as indexed pixels with a 256-entry lookup of their colours. Any other
// layout is converted per painted area into a scratch image.
class FramebufferImage {
 public:
  // Rebuilds the view when the framebuffer's memory, size or format changed. Callers hold the
  // bitmap lock while the view is used.
  void Track(const Framebuffer& framebuffer);
  bool Valid() const { return valid_; }
  bool Direct() const { return direct_; }
  // The image to draw the framebuffer rectangle (x, y, w, h) from, and the framebuffer point
  // of its top-left pixel: for the direct layouts the wrapped bitmap itself at (0, 0); otherwise
  // a scratch image holding only the converted rectangle (clipped to the framebuffer) at its
  // top-left corner. The scratch grows to the largest area painted, never to the whole
  // framebuffer at once, so that the framebuffer is the one full copy of the screen.
  const QImage& ImageFor(const Framebuffer& framebuffer, int x, int y, int w, int h,
                         QPoint* origin);

 private:
  const uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  PixelFormat format_;
  bool direct_ = false;
  bool valid_ = false;
  PixelFormat layout_;
  QImage image_;
  QImage scratch_;
};

// The 256 colours of an 8-bit layout.
QVector<QRgb> EightBitColourTable(const PixelFormat& layout);
