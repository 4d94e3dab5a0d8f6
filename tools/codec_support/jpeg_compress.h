// JPEG files made with libjpeg from 8-bit samples in memory: the Tight encoder of the render
// server, the Tight decoder's tests and the benchmarks that compare against libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarlin_test {

// How the samples of one pixel lie in memory.
enum class JpegSamples {
  grey,  // one byte
  rgb,   // red, green, blue
  bgrx,  // blue, green, red and an unused byte: a little-endian 0x00RRGGBB word
  cmyk,  // four bytes, written as an Adobe CMYK JPEG
};

// Compresses width x height pixels whose rows start `stride` bytes apart. Returns the JPEG
// file, or nothing when libjpeg refused the image (a size it cannot hold, say); libjpeg's
// warnings are not printed.
std::vector<uint8_t> compress_jpeg(const uint8_t* pixels, int width, int height, size_t stride,
                                   JpegSamples samples, int quality);

}  // namespace quarlin_test
