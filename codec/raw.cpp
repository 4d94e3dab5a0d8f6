// "Raw": each tile's rows, pixels as little-endian values of 2 or 4 bytes. On a little-endian
// host that is the memory image of the rows, so encoding and decoding are plain copies.
#include <bit>
#include <utility>

#include "quarlin_internal.h"

namespace quarlin {

namespace {

// Reverses the byte order of each of count pixels in place, Bytes / 2 swaps per pixel (for 4
// bytes: 0 with 3, 1 with 2); only the decoder on a big-endian host uses it.
template <int Bytes>
void swap_pixels(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += Bytes)
    for (int k = 0; k < Bytes / 2; ++k) std::swap(p[k], p[Bytes - 1 - k]);
}

template <int Bytes>
int encode(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height, int bytes_per_line) {
  quarlin_destination* dst = ctx->destination;
  const size_t row = size_t(width) * Bytes;
  // A tightly packed image (bytes_per_line equal to width * Bytes, e.g. 400 for width 100 at 4
  // bytes) goes out in one write; any other stride is written row by row, so padding never reaches
  // the stream.
  if constexpr (std::endian::native == std::endian::little) {
    if (size_t(bytes_per_line) == row) {
      write_bytes(dst, pixels, row * size_t(height));
      return QUARLIN_OK;
    }
    for (int y = 0; y < height; ++y) write_bytes(dst, pixels + size_t(y) * bytes_per_line, row);
  } else {
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = pixels + size_t(y) * bytes_per_line;
      for (int x = 0; x < width; ++x, p += Bytes) {
        // Room is reserved per pixel, so a sink that cannot make room abandons the stream with 4
        // part-way through.
        reserve(dst, Bytes);
        for (int k = 0; k < Bytes; ++k) dst->next_byte[k] = p[Bytes - 1 - k];
        dst->next_byte += Bytes;
        dst->free_bytes -= Bytes;
      }
    }
  }
  return QUARLIN_OK;
}

template <int Bytes>
int decode(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  // Decoders get no stride: output must hold width * height * Bytes bytes, rows back to back.
  const size_t count = size_t(width) * size_t(height);
  read_bytes(ctx->source, output, count * Bytes);
  if constexpr (std::endian::native != std::endian::little) swap_pixels<Bytes>(output, count);
  return QUARLIN_OK;
}

}  // namespace

// Only row 0's columns for 16 and 32 bpp (1 and 3) are filled.
void register_raw(coder_tables* t) {
  t->encoders[0][column_for_bpp(16)] = encode<2>;
  t->encoders[0][column_for_bpp(32)] = encode<4>;
  t->decoders[0][column_for_bpp(16)] = decode<2>;
  t->decoders[0][column_for_bpp(32)] = decode<4>;
}

}  // namespace quarlin
