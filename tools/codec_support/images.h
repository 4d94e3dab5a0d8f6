// Synthetic test images for the codec tests and benchmarks: deterministic for a seed, any size,
// 16 or 32 bits per pixel. 32-bit pixels keep bits 24-31 zero, as every decoder writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarlin_test {

struct Image {
  int width = 0;
  int height = 0;
  int bpp = 32;
  int bytes_per_line = 0;
  std::vector<uint8_t> bytes;

  Image() = default;
  // Zero-filled; rows padded by padding bytes beyond the pixels. The library reads rows a whole
  // number of pixels apart, so padding should be a multiple of the pixel size.
  Image(int width, int height, int bpp, int padding = 0);

  int bytes_per_pixel() const { return bpp / 8; }
  size_t packed_row() const { return size_t(width) * size_t(bytes_per_pixel()); }
  size_t packed_size() const { return packed_row() * size_t(height); }
  uint8_t* row(int y) { return bytes.data() + size_t(y) * size_t(bytes_per_line); }
  const uint8_t* row(int y) const { return bytes.data() + size_t(y) * size_t(bytes_per_line); }
  uint32_t pixel(int x, int y) const;
  void set_pixel(int x, int y, uint32_t value);
  // The rows without padding, as decoders write them.
  std::vector<uint8_t> packed() const;
  static Image from_packed(const uint8_t* data, int width, int height, int bpp);
};

enum class Content {
  random,    // every bit random: the worst case for every coder
  gradient,  // smooth grey ramp
  medical,   // CT-like slice: exact-zero air, textured tissue with noise, bright bone
  screen,    // desktop-like: flat backgrounds, windows, title bars, text
};

const char* content_name(Content content);
const std::vector<Content>& all_contents();

Image make_image(Content content, int width, int height, int bpp, uint32_t seed = 1,
                 int padding = 0);

// Pixel helpers. A 16-bit pixel of the generators is 5-6-5 RGB, except medical content, which
// stores its 12-bit value directly.
inline uint32_t grey32(uint8_t v) { return uint32_t(v) * 0x010101u; }
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b);
uint32_t rgb32(uint8_t r, uint8_t g, uint8_t b);

// How far two images of equal geometry differ, over 8-bit channels (5-6-5 fields widened for
// 16-bit pixels).
struct Difference {
  bool same_size = false;
  bool identical = false;
  int max_channel_error = 0;
  double psnr = 0;  // infinity when identical
};
Difference compare(const Image& a, const Image& b);

// Small deterministic generator (xorshift32); the same seed gives the same images everywhere.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  uint32_t next();
  int below(int n) { return n > 0 ? int(next() % uint32_t(n)) : 0; }

 private:
  uint32_t state_;
};

}  // namespace quarlin_test
