/*
 * Packs BGRX rows into the session's pixel format. PackBgrxRow fixes the pixel width at compile
 * time, lets the SIMD path take a leading run of pixels for 2-byte formats, and packs the rest one
 * pixel at a time through the lookup tables. The SIMD path picks AVX2 when the processor reports
 * it and SSE2 otherwise. Where a path is not built it returns 0, so the scalar loop covers the
 * whole row.
 */
#include "display/rgb_packer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/decoder_io.h"
#include "display/pack16_kernel.h"

void RgbPacker::PackBgrxRow(const uint8_t* in, size_t pixels, uint8_t* out) const {
  decoder_io::WithPixelBytes(format_.BytesPerPixel(), [&](auto size) {
    constexpr int B = decltype(size)::value;
    size_t i = 0;
    // i counts the pixels already packed, so the loop below starts after them, moving 4 input
    // bytes and B output bytes per pixel.
    if constexpr (B == 2) i = PackBgrx16Simd(in, pixels, out);
    for (in += 4 * i, out += B * i; i < pixels; ++i, in += 4, out += B)
      decoder_io::PutPixel<B>(out, Pack(in[2], in[1], in[0]));
  });
}

namespace {

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Eight pixels a step.
struct Sse2 {
  using Register = __m128i;
  // Eight 16-bit pixels fill one 128-bit store.
  static constexpr size_t kPixels = 8;
  static Register Set16(int v) { return _mm_set1_epi16(short(v)); }
  static Register Set32(int v) { return _mm_set1_epi32(v); }
  static Register Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void StorePacked(uint8_t* p, Register v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static Register And(Register a, Register b) { return _mm_and_si128(a, b); }
  static Register Or(Register a, Register b) { return _mm_or_si128(a, b); }
  static Register ShiftRight32(Register v, int n) { return _mm_srl_epi32(v, _mm_cvtsi32_si128(n)); }
  static Register ShiftLeft16(Register v, int n) { return _mm_sll_epi16(v, _mm_cvtsi32_si128(n)); }
  static Register Pack32To16(Register a, Register b) { return _mm_packs_epi32(a, b); }
  static Register Add16(Register a, Register b) { return _mm_add_epi16(a, b); }
  static Register MulLow16(Register a, Register b) { return _mm_mullo_epi16(a, b); }
  static Register MulHigh16(Register a, Register b) { return _mm_mulhi_epu16(a, b); }
};
#endif

}  // namespace

namespace pack16 {

size_t PackBgrxSse2(const uint8_t* in, size_t pixels, uint8_t* out, const Channels& c) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return PackBgrx<Sse2>(in, pixels, out, c);
#else
  (void)in, (void)pixels, (void)out, (void)c;
  // Nothing is packed here, and the caller packs every pixel itself.
  return 0;
#endif
}

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once, at the first call, and the answer is kept for every row after it.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
#else
  return false;
#endif
}

}  // namespace pack16

// Returns how many pixels were packed; the caller does the rest.
size_t RgbPacker::PackBgrx16Simd(const uint8_t* in, size_t pixels, uint8_t* out) const {
  const PixelFormat& f = format_;
  // The check works on 16-bit pixels: a channel wider than 8 bits or a shift past 15 does not fit,
  // so 0 leaves the whole row to the scalar loop.
  if (f.redMax > 255 || f.greenMax > 255 || f.blueMax > 255 || f.redShift > 15 ||
      f.greenShift > 15 || f.blueShift > 15)
    return 0;
  const pack16::Channels channels{{f.blueMax, f.greenMax, f.redMax},
                                  {f.blueShift, f.greenShift, f.redShift}};
  return pack16::HasAvx2() ? pack16::PackBgrxAvx2(in, pixels, out, channels)
                           : pack16::PackBgrxSse2(in, pixels, out, channels);
}
