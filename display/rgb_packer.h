#pragma once

#include <cstddef>
#include <cstdint>

#include "session/pixel_format.h"

// Shifts of a server-chosen format may be anything a byte holds; channels shifted out of a
// 32-bit pixel simply vanish.
inline uint32_t ShiftLeft(uint32_t v, int shift) { return shift < 32 ? v << shift : 0; }
inline uint32_t ShiftRight(uint32_t v, int shift) { return shift < 32 ? v >> shift : 0; }

// Turns 8-bit red, green and blue into a pixel of the session's format, scaling each channel
// to the format's maximum (exact for maxima of 255).
class RgbPacker {
 public:
  explicit RgbPacker(const PixelFormat& format) : format_(format) {
    Fill(red_, format.redMax, format.redShift);
    Fill(green_, format.greenMax, format.greenShift);
    Fill(blue_, format.blueMax, format.blueShift);
  }
  uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) const { return red_[r] | green_[g] | blue_[b]; }

  // A row of blue, green, red and filler bytes (libjpeg's BGRX) into pixels of the format,
  // packed at its bytes per pixel. 16-bit formats with channels of at most 8 bits take eight
  // pixels at a time where SSE2 is there.
  void PackBgrxRow(const uint8_t* in, size_t pixels, uint8_t* out) const;

 private:
  static void Fill(uint32_t* table, uint32_t max, int shift) {
    for (uint32_t v = 0; v < 256; ++v) table[v] = ShiftLeft((v * max + 127) / 255, shift);
  }
  size_t PackBgrx16Simd(const uint8_t* in, size_t pixels, uint8_t* out) const;

  PixelFormat format_;
  uint32_t red_[256], green_[256], blue_[256];
};
