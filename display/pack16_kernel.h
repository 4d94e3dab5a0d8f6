#pragma once

// The loop that packs libjpeg's BGRX pixels into 16-bit pixels, written once for any vector
// width. V supplies the vector type and its operations (SSE2's eight pixels a step, AVX2's
// sixteen). Include only plain headers before this one: a file that instantiates the loop for
// a wider instruction set compiles what it includes for that set too.
//
// Each channel is scaled as the packer's tables do, (v * max + 127) / 255, computed as the high
// half of (v * max + 128) * 257: equal for every v and max up to 255, and within 16 bits all the
// way. StorePacked writes the 16-bit lanes in the order Pack32To16 took them from its inputs.

#include <cstddef>
#include <cstdint>

#include "display/prefetch.h"

namespace pack16 {

struct Channels {
  int max[3];    // blue, green, red; each at most 255
  int shift[3];  // each at most 15
};

template <class V>
size_t PackBgrx(const uint8_t* in, size_t pixels, uint8_t* out, const Channels& c) {
  using R = typename V::Register;
  const R byte = V::Set32(0xFF), rounding = V::Set16(128), scale = V::Set16(257);
  const R maxima[3] = {V::Set16(c.max[0]), V::Set16(c.max[1]), V::Set16(c.max[2])};
  size_t i = 0;
  for (; i + V::kPixels <= pixels; i += V::kPixels, in += 4 * V::kPixels, out += 2 * V::kPixels) {
    const R low = V::Load(in), high = V::Load(in + 2 * V::kPixels);
    // One channel of the pixels as 16-bit lanes, and that channel scaled and put in its place.
    // Written out rather than looped over arrays, which the compiler would keep in memory.
    const auto channel = [&](int bits) {
      return V::Pack32To16(V::And(V::ShiftRight32(low, bits), byte),
                           V::And(V::ShiftRight32(high, bits), byte));
    };
    const auto place = [&](R v, int n) {
      return V::ShiftLeft16(V::MulHigh16(V::Add16(V::MulLow16(v, maxima[n]), rounding), scale),
                            c.shift[n]);
    };
    PrefetchForWrite(out);
    V::StorePacked(out,
                   V::Or(V::Or(place(channel(0), 0), place(channel(8), 1)), place(channel(16), 2)));
  }
  return i;
}

// The loop for each instruction set, returning how many pixels it packed (a whole number of
// steps; 0 where the build has no such instructions). The AVX2 one may be called only where the
// processor has AVX2.
size_t PackBgrxSse2(const uint8_t* in, size_t pixels, uint8_t* out, const Channels& c);
size_t PackBgrxAvx2(const uint8_t* in, size_t pixels, uint8_t* out, const Channels& c);
bool HasAvx2();

}  // namespace pack16
