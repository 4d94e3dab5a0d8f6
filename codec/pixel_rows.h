// Pixel, row and byte helpers shared by the run-length, colour-cell and predictive coders.
// Coders write straight into the sink's window and read straight from the source's
// window; these helpers keep the bookkeeping of both in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "quarlin_internal.h"

namespace quarlin {

inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_u32le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store_u16le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_u32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The colour bits of a 32-bit pixel; bits 24-31 are never carried by these codecs.
constexpr uint32_t kColourBits = 0x00FFFFFFu;

inline uint32_t red_of(uint32_t pixel) { return (pixel >> 16) & 0xFF; }
inline uint32_t green_of(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
inline uint32_t blue_of(uint32_t pixel) { return pixel & 0xFF; }
inline uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return (red << 16) | (green << 8) | blue;
}

// Source rows are a whole number of pixels apart: a bytes_per_line that is not a multiple
// of the pixel size is rounded down.
inline size_t row_stride(int bytes_per_line, int pixel_bytes) {
  return bytes_per_line <= 0 ? 0
                             : size_t(bytes_per_line) / size_t(pixel_bytes) * size_t(pixel_bytes);
}

// ---- sink window ----

// Room for k bytes at the sink's next_byte (flushing once, result 4 when impossible).
inline uint8_t* claim(quarlin_destination* dst, int32_t k) {
  reserve(dst, k);
  return dst->next_byte;
}

// Hands the bytes written from next_byte up to end over to the sink.
inline void commit(quarlin_destination* dst, uint8_t* end) {
  dst->free_bytes -= static_cast<int32_t>(end - dst->next_byte);
  dst->next_byte = end;
}

// ---- source window ----

// The next k bytes of the stream, consumed (result 13 when the stream ends first).
inline const uint8_t* take(quarlin_source* src, int32_t k) {
  need(src, k);
  const uint8_t* p = src->next_byte;
  src->next_byte += k;
  return p;
}

// ---- scratch memory ----

// Working memory that keeps its largest size, so that coding streams allocates nothing once
// warm. Each coder owns its instances per thread: coders on different threads never share.
class scratch_buffer {
 public:
  // At least n bytes, contents unspecified; result 6 when the memory cannot be had.
  uint8_t* get(quarlin_ctx* ctx, size_t n) {
    if (n > size_) {
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n]);
      if (!grown) abort_with(ctx, QUARLIN_OUT_OF_MEMORY);
      data_ = std::move(grown);
      size_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace quarlin
