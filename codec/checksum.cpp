// Checksums an encoder's caller may put into the stream header to key the image cache. The
// decoder never verifies them; they only have to be equal for equal images.
#include <cstddef>

#include "quarlin_internal.h"

namespace {

constexpr uint32_t adler_modulus = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before reduction (as in RFC 1950).
constexpr size_t adler_block = 5552;

struct adler {
  uint32_t a = 1, b = 0;
  void add(const uint8_t* p, size_t n) {
    while (n > 0) {
      const size_t k = n < adler_block ? n : adler_block;
      for (size_t i = 0; i < k; ++i) {
        a += p[i];
        b += a;
      }
      a %= adler_modulus;
      b %= adler_modulus;
      p += k;
      n -= k;
    }
  }
  uint32_t value() const { return (b << 16) | a; }
};

bool valid(const uint8_t* pixels, int width, int height, int bytes_per_line, int bpp) {
  return pixels && width > 0 && height > 0 && bpp >= 8 &&
         int64_t(bytes_per_line) >= int64_t(width) * (bpp / 8);
}

struct crc64_table {
  uint64_t entries[256];
  crc64_table() {
    constexpr uint64_t reflected = 0x95AC9329AC4BC9B5ull;
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reflected : c >> 1;
      entries[i] = c;
    }
  }
};

}  // namespace

extern "C" {

uint32_t quarlin_checksum_adler32(const uint8_t* pixels, int width, int height, int bytes_per_line,
                                  int bpp) noexcept {
  adler sum;
  if (!valid(pixels, width, height, bytes_per_line, bpp)) return sum.value();
  const size_t row = size_t(width) * size_t(bpp / 8);
  for (int y = 0; y < height; ++y) sum.add(pixels + size_t(y) * size_t(bytes_per_line), row);
  return sum.value();
}

// Bits 24-31 of a 32-bit pixel are not carried by the codecs; clearing them first makes the
// checksum of an image equal to that of its decoded copy.
uint32_t quarlin_checksum_adler32_rgb(uint8_t* pixels, int width, int height,
                                      int bytes_per_line) noexcept {
  adler sum;
  const int stride = bytes_per_line / 4 * 4;
  if (!valid(pixels, width, height, stride, 32)) return sum.value();
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) p[4 * x + 3] = 0;
    sum.add(p, row);
  }
  return sum.value();
}

uint64_t quarlin_checksum_crc64(const uint8_t* pixels, int width, int height, int bytes_per_line,
                                int bpp) noexcept {
  static const crc64_table table;
  uint64_t crc = ~0ull;
  if (!valid(pixels, width, height, bytes_per_line, bpp)) return crc;
  const size_t row = size_t(width) * size_t(bpp / 8);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = pixels + size_t(y) * size_t(bytes_per_line);
    for (size_t i = 0; i < row; ++i) crc = table.entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // extern "C"
