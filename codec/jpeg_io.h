// libjpeg glue shared by the JPEG codecs: an error manager that jumps back to the codec instead
// of ending the process, and source and destination managers over the context's current
// Quarlin source and destination.
//
// Error path: a fatal libjpeg error, and any abort of the Quarlin source or sink met inside a
// libjpeg callback, longjmp to the codec's setjmp with a result code; only C frames of libjpeg
// and callback frames without live C++ objects lie in between. The codec then aborts the libjpeg
// object (ready for the next image) and leaves through the library's abort path.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jpeglib.h>

#include "quarlin_internal.h"

namespace quarlin {

struct jpeg_error_target {
  jpeg_error_mgr manager;  // first, so that cinfo->err leads here
  std::jmp_buf jump;
  int code;  // result code the jump carries
};

// Standard libjpeg error manager with messages going to the diagnostic hook and fatal errors
// jumping to target->jump with code 2.
void init_error_target(jpeg_error_target* target);

// Ends the codec call in progress through the jump of cinfo's error target.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo, int code);

struct quarlin_jpeg_source {
  jpeg_source_mgr manager;  // first, so that cinfo->src leads here
  quarlin_ctx* ctx;
};

struct quarlin_jpeg_destination {
  jpeg_destination_mgr manager;
  quarlin_ctx* ctx;
};

void init_source_manager(quarlin_jpeg_source* src);
void init_destination_manager(quarlin_jpeg_destination* dst);

// Takes the window of ctx->source: the manager reads from where the Quarlin source stands.
void take_source_window(quarlin_jpeg_source* src, quarlin_ctx* ctx);
// Gives the read position back to ctx->source, if the manager holds a window, and lets go of it.
void give_source_window(quarlin_jpeg_source* src);
// Makes ctx the context of the codec call in progress, with no window taken yet.
void bind_source(quarlin_jpeg_source* src, quarlin_ctx* ctx);

// A source over a fixed block of bytes (the generated headers of the tiled codecs); running past
// its end is a fatal error.
void init_memory_source(jpeg_source_mgr* src, const uint8_t* data, size_t length);
// A destination over a fixed block; running out of it is a fatal error.
void init_memory_destination(jpeg_destination_mgr* dst, uint8_t* data, size_t length);

// Decoded pixels come out of libjpeg as B, G, R and a filler byte (its own colour conversion
// writes them in the library's pixel order); they go into 32-bit output pixels whose top byte
// stays as it was.
constexpr J_COLOR_SPACE jpeg_output_space = JCS_EXT_BGRX;
constexpr int jpeg_output_bytes = 4;

// Sixteen pixels at a time where SSE2 is there, two per 64-bit word elsewhere: a byte-wise or
// per-pixel merge stays scalar and costs about as much as libjpeg's own colour conversion.
// `later` (a row some calls ahead, or nullptr) is fetched along the way, one cache line per
// sixteen pixels, so that its reading does not wait on memory when its turn comes.
inline void store_keeping_top_byte(uint8_t* __restrict out, const uint8_t* __restrict bgrx,
                                   size_t pixels, const uint8_t* later = nullptr) {
  size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 16 <= pixels; i += 16) {
    if (later) __builtin_prefetch(later + 4 * i, 1, 2);
    for (int k = 0; k < 4; ++k) {
      auto* at = reinterpret_cast<__m128i*>(out + 4 * i + 16 * k);
      const __m128i fresh =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgrx + 4 * i + 16 * k));
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(fresh, colour),
                                        _mm_andnot_si128(colour, _mm_loadu_si128(at))));
    }
  }
#endif
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr uint64_t top = 0x000000FF000000FFull;
#else
  constexpr uint64_t top = 0xFF000000FF000000ull;
#endif
  for (; i + 2 <= pixels; i += 2) {
    uint64_t o, n;
    std::memcpy(&o, out + 4 * i, 8);
    std::memcpy(&n, bgrx + 4 * i, 8);
    o = (o & top) | (n & ~top);
    std::memcpy(out + 4 * i, &o, 8);
  }
  if (i < pixels) std::memcpy(out + 4 * i, bgrx + 4 * i, 3);
}

// A pointer into the 64 bytes after p that lies on the 4-byte grid but off the 32-byte one.
// libjpeg-turbo's SIMD colour conversion writes rows that start on the 32-byte grid with
// non-temporal stores, which would send a line buffer to memory just before the merge reads it
// back; rows off that grid are written through the cache.
inline uint8_t* off_simd_grid(uint8_t* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return p + ((((at + 31) & ~uintptr_t(31)) + 4) - at);
}

inline size_t round_up4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace quarlin
