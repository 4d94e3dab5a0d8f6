#pragma once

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
  explicit RgbPacker(const PixelFormat& format) {
    Fill(red_, format.redMax, format.redShift);
    Fill(green_, format.greenMax, format.greenShift);
    Fill(blue_, format.blueMax, format.blueShift);
  }
  uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) const { return red_[r] | green_[g] | blue_[b]; }

 private:
  static void Fill(uint32_t* table, uint32_t max, int shift) {
    for (uint32_t v = 0; v < 256; ++v) table[v] = ShiftLeft((v * max + 127) / 255, shift);
  }
  uint32_t red_[256], green_[256], blue_[256];
};
