#include "display/rgb_packer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/decoder_io.h"

void RgbPacker::PackBgrxRow(const uint8_t* in, size_t pixels, uint8_t* out) const {
  decoder_io::WithPixelBytes(format_.BytesPerPixel(), [&](auto size) {
    constexpr int B = decltype(size)::value;
    size_t i = 0;
    if constexpr (B == 2) i = PackBgrx16Simd(in, pixels, out);
    for (in += 4 * i, out += B * i; i < pixels; ++i, in += 4, out += B)
      decoder_io::PutPixel<B>(out, Pack(in[2], in[1], in[0]));
  });
}

// The table's (v * max + 127) / 255 for v and max up to 255, as the high half of
// (v * max + 128) * 257: equal for every such pair, and within 16 bits all the way. Returns how
// many pixels were packed; the caller does the rest.
size_t RgbPacker::PackBgrx16Simd(const uint8_t* in, size_t pixels, uint8_t* out) const {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const PixelFormat& f = format_;
  if (f.redMax > 255 || f.greenMax > 255 || f.blueMax > 255 || f.redShift > 15 || f.greenShift > 15 ||
      f.blueShift > 15)
    return 0;
  const __m128i maxima[3] = {_mm_set1_epi16(short(f.blueMax)), _mm_set1_epi16(short(f.greenMax)),
                             _mm_set1_epi16(short(f.redMax))};
  const __m128i shifts[3] = {_mm_cvtsi32_si128(f.blueShift), _mm_cvtsi32_si128(f.greenShift),
                             _mm_cvtsi32_si128(f.redShift)};
  const __m128i byte = _mm_set1_epi32(0xFF), rounding = _mm_set1_epi16(128), scale = _mm_set1_epi16(257);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8, in += 32, out += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    // One channel of the eight pixels as a vector of 16-bit lanes, and that channel scaled and
    // put in its place. Written out rather than looped over arrays, which the compiler would
    // keep in memory.
    const auto channel = [&](int shift) {
      return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                             _mm_and_si128(_mm_srli_epi32(high, shift), byte));
    };
    const auto place = [&](__m128i v, int c) {
      const __m128i scaled = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, maxima[c]), rounding), scale);
      return _mm_sll_epi16(scaled, shifts[c]);
    };
    const __m128i packed = _mm_or_si128(_mm_or_si128(place(channel(0), 0), place(channel(8), 1)), place(channel(16), 2));
    decoder_io::PrefetchForWrite(out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  }
  return i;
#else
  (void)in, (void)pixels, (void)out;
  return 0;
#endif
}
