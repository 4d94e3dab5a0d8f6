// The client's pixel format and the pixel values the server writes in it.
#pragma once

#include <cstdint>

#include "wire.h"

namespace render_server {

struct PixelFormat {
  uint8_t bitsPerPixel = 32;
  uint8_t depth = 24;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 1;
  uint16_t redMax = 255, greenMax = 255, blueMax = 255;
  uint8_t redShift = 16, greenShift = 8, blueShift = 0;

  static PixelFormat Rgb888() { return {}; }
  static PixelFormat Rgb565() { return {16, 16, 0, 1, 31, 63, 31, 11, 5, 0}; }

  // 16 bytes of the wire form, maxima big-endian.
  static PixelFormat Parse(const uint8_t* p);
  void Write(Bytes& out) const;
  // What the server can encode into: true colour at 8, 16 or 32 bits per pixel with every
  // channel inside the pixel.
  bool Usable() const;

  int BytesPerPixel() const { return bitsPerPixel / 8; }
  uint32_t FromRgb(uint32_t rgb) const;
  uint32_t ToRgb(uint32_t pixel) const;  // channels widened to 8 bits
  // Tight sends such pixels as three bytes red, green, blue.
  bool TightThreeBytes() const {
    return depth == 24 && redMax == 255 && greenMax == 255 && blueMax == 255 && bitsPerPixel == 32;
  }
  // One pixel in the client's byte order.
  void Put(Bytes& out, uint32_t pixel) const;
  void Store(uint8_t* at, uint32_t pixel) const;
  bool operator==(const PixelFormat&) const = default;
};

}  // namespace render_server
