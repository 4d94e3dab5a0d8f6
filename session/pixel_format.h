#pragma once

#include <cstdint>

// The RFB pixel format, kept in host order; the maxima travel big-endian on the wire.
struct PixelFormat {
  uint8_t bitsPerPixel = 32;
  uint8_t depth = 24;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 1;
  uint16_t redMax = 255;
  uint16_t greenMax = 255;
  uint16_t blueMax = 255;
  uint8_t redShift = 16;
  uint8_t greenShift = 8;
  uint8_t blueShift = 0;

  int BytesPerPixel() const { return (bitsPerPixel + 7) / 8; }
  // 32-bit pixels with 8-bit red, green and blue at bits 16, 8 and 0 (x8r8g8b8): in memory the
  // B, G, R, X bytes that libjpeg writes and Qt's RGB32 images hold.
  bool IsXrgb() const {
    return bitsPerPixel == 32 && redMax == 255 && greenMax == 255 && blueMax == 255 &&
           redShift == 16 && greenShift == 8 && blueShift == 0;
  }
  // Channels of fewer than 8 bits cannot hold what a render server draws: every pixel in such
  // a format is an approximation.
  bool LosesDetail() const { return redMax < 255 || greenMax < 255 || blueMax < 255; }
  bool operator==(const PixelFormat&) const = default;

  // The 16 wire bytes (three padding bytes at the end are zero).
  void ToWire(uint8_t out[16]) const;
  static PixelFormat FromWire(const uint8_t in[16]);
};

// How the framebuffer's bytes are read as pixels: a big-endian client format is described with
// red and blue exchanged and read little-endian, as the bitmap was always described on the
// desktop the client was designed on.
PixelFormat BitmapLayout(const PixelFormat& format);

// The three fixed client formats.
namespace pixel_formats {
constexpr PixelFormat k8Bit{8, 8, 0, 1, 3, 7, 7, 6, 3, 0};
constexpr PixelFormat k16Bit{16, 16, 0, 1, 31, 63, 31, 11, 5, 0};
constexpr PixelFormat k32Bit{32, 32, 0, 1, 255, 255, 255, 16, 8, 0};
}  // namespace pixel_formats
