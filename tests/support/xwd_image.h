// The few fields of an X window dump (xwd's output) that locate and decode a pixel, for tests
// that take pictures of an X server's screen.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct XwdImage {
  std::vector<uint8_t> data;
  uint32_t width = 0, height = 0, bytesPerPixel = 0, bytesPerLine = 0, byteOrder = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  size_t pixelsOffset = 0;

  static uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }

  bool Parse(const QByteArray& bytes) {
    data.assign(bytes.begin(), bytes.end());
    if (data.size() < 100) return false;
    const uint8_t* h = data.data();
    const uint32_t headerSize = Be32(h), ncolors = Be32(h + 19 * 4);
    width = Be32(h + 4 * 4);
    height = Be32(h + 5 * 4);
    byteOrder = Be32(h + 7 * 4);
    bytesPerPixel = Be32(h + 11 * 4) / 8;
    bytesPerLine = Be32(h + 12 * 4);
    redMask = Be32(h + 14 * 4);
    greenMask = Be32(h + 15 * 4);
    blueMask = Be32(h + 16 * 4);
    pixelsOffset = headerSize + static_cast<size_t>(ncolors) * 12;
    return (bytesPerPixel == 3 || bytesPerPixel == 4) &&
           pixelsOffset + static_cast<size_t>(bytesPerLine) * height <= data.size();
  }

  // The pixel as 0xRRGGBB.
  uint32_t At(int x, int y) const {
    const uint8_t* p = data.data() + pixelsOffset + static_cast<size_t>(y) * bytesPerLine +
                       static_cast<size_t>(x) * bytesPerPixel;
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytesPerPixel; ++i) {
      const uint32_t byte = p[byteOrder == 0 ? i : bytesPerPixel - 1 - i];
      v |= byte << (8 * i);
    }
    const auto channel = [v](uint32_t mask) {
      int shift = 0;
      while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
      }
      return (v >> shift) & mask;
    };
    return (channel(redMask) << 16) | (channel(greenMask) << 8) | channel(blueMask);
  }
};

// The whole picture as an image, for saving or comparing.
inline QImage ToImage(const XwdImage& xwd) {
  QImage image(static_cast<int>(xwd.width), static_cast<int>(xwd.height), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, xwd.At(x, y));
  return image;
}

}  // namespace testsupport
