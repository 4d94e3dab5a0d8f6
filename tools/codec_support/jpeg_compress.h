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

// What a JPEG file is written with beyond libjpeg's defaults. The codec tests need the
// choices the servers' encoders make: colour input written as one grey component, tables kept
// to baseline, a luma sampling other than 2 x 2.
struct JpegSettings {
  int quality = 75;
  bool greyscaleOutput = false;
  bool forceBaseline = true;
  int lumaH = 0, lumaV = 0;  // 0: libjpeg's default sampling
};

// Compresses width x height pixels whose rows start `stride` bytes apart. Returns the JPEG
// file, or nothing when libjpeg refused the image (a size it cannot hold, say); libjpeg's
// warnings are not printed.
std::vector<uint8_t> compress_jpeg(const uint8_t* pixels, int width, int height, size_t stride,
                                   JpegSamples samples, const JpegSettings& settings);
inline std::vector<uint8_t> compress_jpeg(const uint8_t* pixels, int width, int height,
                                          size_t stride, JpegSamples samples, int quality) {
  JpegSettings settings;
  settings.quality = quality;
  return compress_jpeg(pixels, width, height, stride, samples, settings);
}

}  // namespace quarlin_test
