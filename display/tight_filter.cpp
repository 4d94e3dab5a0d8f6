#include "display/tight_filter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "display/decoder_io.h"
#include "display/rgb_packer.h"

using decoder_io::GetPixel;
using decoder_io::PutPixel;

TightFilter::TightFilter(Kind kind, const PixelFormat& format, bool threeByte, int width,
                         std::vector<uint16_t>& previousRow)
    : kind_(kind),
      format_(format),
      threeByte_(threeByte),
      width_(width),
      previousRow_(previousRow) {
  if (kind_ == kGradient) previousRow_.assign(static_cast<size_t>(width) * 4, 0);
}

void TightFilter::SetPalette(const uint32_t* pixels, int count) {
  paletteSize_ = std::min(count, 256);
  std::copy_n(pixels, paletteSize_, palette_);
}

int TightFilter::BitsPerFilteredPixel() const {
  if (kind_ == kPalette) return paletteSize_ == 2 ? 1 : 8;
  return threeByte_ ? 24 : format_.bitsPerPixel;
}

void TightFilter::Apply(const uint8_t* in, int rows, uint8_t* out, size_t outStride) {
  decoder_io::WithPixelBytes(format_.BytesPerPixel(), [&](auto bytes) {
    ApplyAs<decltype(bytes)::value>(in, rows, out, outStride);
  });
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}

// Four pixels of red, green and blue bytes at in as x8r8g8b8 pixels, by one byte shuffle;
// reads 16 bytes.
__attribute__((target("ssse3"), always_inline)) inline __m128i LoadRgbAsXrgb(const uint8_t* in) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order);
}

// Stops while 16 bytes can still be loaded without running past the row. The count of pixels
// done.
__attribute__((target("ssse3"))) size_t CopyXrgbSsse3(const uint8_t* in, size_t pixels,
                                                      uint8_t* out) {
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4, in += 12, out += 16) {
    PrefetchForWrite(out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), LoadRgbAsXrgb(in));
  }
  return i;
}
#endif

// The x8r8g8b8 pixel of the red, green and blue bytes at in, read with one 4-byte load: the
// byte after them must be readable.
inline uint32_t XrgbAt(const uint8_t* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(v) >> 8;
#else
  return v >> 8;
#endif
}

// The same pixel put together byte by byte, reading only the three bytes: for a row's last
// pixel, whose fourth byte may lie past the data.
inline uint32_t XrgbOf(const uint8_t* in) {
  return uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
}

// Red, green, blue bytes to x8r8g8b8: a byte shuffle where the processor has one, else one
// 4-byte load per pixel whose bytes, reversed, are the pixel shifted up by a byte. The last
// pixel, whose fourth byte may lie past the data, is put together byte by byte.
void CopyXrgbRow(const uint8_t* in, size_t pixels, uint8_t* out) {
  if (pixels == 0) return;
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) {
    i = CopyXrgbSsse3(in, pixels, out);
    in += 3 * i;
    out += 4 * i;
  }
#endif
  for (; i + 1 < pixels; ++i, in += 3, out += 4) PutPixel<4>(out, XrgbAt(in));
  PutPixel<4>(out, XrgbOf(in));
}

}  // namespace

template <int Bytes>
void TightFilter::ApplyAs(const uint8_t* in, int rows, uint8_t* out, size_t outStride) {
  const size_t pixels = static_cast<size_t>(width_);
  switch (kind_) {
    case kCopy:
      for (int r = 0; r < rows; ++r, out += outStride) {
        if (!threeByte_) {
          std::memcpy(out, in, pixels * Bytes);
          in += pixels * Bytes;
        } else if (Xrgb()) {
          CopyXrgbRow(in, pixels, out);
          in += pixels * 3;
        } else {
          uint8_t* o = out;
          for (size_t i = 0; i < pixels; ++i, in += 3, o += Bytes)
            PutPixel<Bytes>(o, ShiftLeft(in[0], format_.redShift) |
                                   ShiftLeft(in[1], format_.greenShift) |
                                   ShiftLeft(in[2], format_.blueShift));
        }
      }
      return;
    case kPalette:
      if (paletteSize_ == 2) {
        const size_t rowBytes = (pixels + 7) / 8;
        for (int r = 0; r < rows; ++r, in += rowBytes, out += outStride) {
          uint8_t* o = out;
          for (size_t x = 0; x < pixels; ++x, o += Bytes)
            PutPixel<Bytes>(o, palette_[(in[x >> 3] >> (7 - (x & 7))) & 1]);
        }
      } else {
        for (int r = 0; r < rows; ++r, in += pixels, out += outStride) {
          uint8_t* o = out;
          for (size_t x = 0; x < pixels; ++x, o += Bytes) PutPixel<Bytes>(o, palette_[in[x]]);
        }
      }
      return;
    case kGradient:
      if (Xrgb())
        GradientXrgb(in, rows, out, outStride);
      else if (threeByte_)
        Gradient<Bytes, true>(in, rows, out, outStride);
      else
        Gradient<Bytes, false>(in, rows, out, outStride);
      return;
  }
}

// Each channel is predicted from the pixel to the left, the one above and the one above-left
// (left + above - above-left, clamped), or from the one above at the start of a row; the
// wire carries the difference modulo the channel's range.
template <int Bytes, bool ThreeByte>
void TightFilter::Gradient(const uint8_t* in, int rows, uint8_t* out, size_t outStride) {
  const int max[3] = {ThreeByte ? 255 : format_.redMax, ThreeByte ? 255 : format_.greenMax,
                      ThreeByte ? 255 : format_.blueMax};
  const int shift[3] = {format_.redShift, format_.greenShift, format_.blueShift};
  // Shifts past the pixel's width drop the channel, without a branch per pixel.
  int place[3];
  uint32_t keep[3];
  for (int c = 0; c < 3; ++c) place[c] = shift[c] & 31, keep[c] = shift[c] < 32 ? ~0u : 0u;
  for (int r = 0; r < rows; ++r, out += outStride) {
    uint16_t* above = previousRow_.data();
    uint8_t* o = out;
    int left[3] = {0, 0, 0}, aboveLeft[3] = {0, 0, 0};
    for (int x = 0; x < width_; ++x, o += Bytes, above += 4) {
      int received[3];
      if constexpr (ThreeByte) {
        received[0] = in[0], received[1] = in[1], received[2] = in[2];
        in += 3;
      } else {
        const uint32_t pixel = GetPixel<Bytes>(in);
        in += Bytes;
        for (int c = 0; c < 3; ++c)
          received[c] = static_cast<int>(ShiftRight(pixel, shift[c]) & max[c]);
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        const int up = above[c];
        // At the start of a row left and above-left are both zero, which leaves the pixel above.
        const int prediction = std::clamp(left[c] + up - aboveLeft[c], 0, max[c]);
        const int value = (prediction + received[c]) & max[c];
        above[c] = static_cast<uint16_t>(value);
        aboveLeft[c] = up;
        left[c] = value;
        pixel |= (static_cast<uint32_t>(value) << place[c]) & keep[c];
      }
      PutPixel<Bytes>(o, pixel);
    }
  }
}

namespace {

#if defined(__SSE2__)
// The predictor with the three channels of a pixel side by side as the bytes of SSE2 registers
// (several pixels may share a register, each in its own four bytes). For channels of 0 to 255,
// left + above - above-left clamped is left plus the rise from above-left to above, or minus the
// fall, each saturating: the rise and fall do not depend on the pixel before, so the chain from
// one pixel to the next is three byte operations (the wrap of the residue is the bytes' own).
inline __m128i PredictXrgb(__m128i left, __m128i up, __m128i aboveLeft, __m128i residue) {
  const __m128i rise = _mm_subs_epu8(up, aboveLeft), fall = _mm_subs_epu8(aboveLeft, up);
  return _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(left, rise), fall), residue);
}

inline __m128i LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(int(v));
}

inline void StorePixel(uint8_t* p, __m128i v) {
  const int pixel = _mm_cvtsi128_si32(v);
  std::memcpy(p, &pixel, 4);
}

// Pixel x of a row from its red, green and blue residues at in, the row above and the pixels
// of its own row before x.
inline void GradientXrgbPixel(const uint8_t* in, const uint8_t* above, uint8_t* row, int x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i residue = _mm_cvtsi32_si128(int(XrgbOf(in + 3 * x)));
  const __m128i left = x ? LoadPixel(row + 4 * (x - 1)) : zero,
                aboveLeft = x ? LoadPixel(above + 4 * (x - 1)) : zero;
  StorePixel(row + 4 * x, PredictXrgb(left, LoadPixel(above + 4 * x), aboveLeft, residue));
}
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// Four registers of four pixels each, turned so that pixel j of register k becomes pixel k of
// register j.
inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
  const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0), b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1), d = _mm_unpackhi_epi64(ab1, cd1);
}

// One step along the diagonal below: value holds the pixels of the step before, whose first
// three become the pixels above the last three rows; the first row's pixel above comes from
// the row store at above.
__attribute__((target("ssse3"), always_inline)) inline __m128i DiagonalStep(const uint8_t* above,
                                                                            __m128i& value,
                                                                            __m128i& aboveLeft,
                                                                            __m128i residue) {
  const __m128i up =
      _mm_alignr_epi8(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above - 12)), 12);
  value = PredictXrgb(value, up, aboveLeft, residue);
  aboveLeft = up;
  return value;
}

// Four rows at once along a diagonal: the register holds pixel s of the first row, s - 1 of the
// second, s - 2 of the third and s - 3 of the fourth, so that each row's pixel above and above-left
// were made by the row before one and two steps earlier, and the four chains run side by side.
// Residues are read and pixels written four to a row at a time, turned between rows and
// diagonals by a 4 x 4 transpose. The first and last pixels of the diagonal, where rows start and
// end, are made one at a time. Needs width >= 8; previous holds the row above and gets the
// fourth row.
__attribute__((target("ssse3"))) void GradientXrgbFourRows(const uint8_t* in, uint8_t* out,
                                                           size_t outStride, int width,
                                                           uint8_t* previous) {
  const size_t inStride = static_cast<size_t>(width) * 3;
  const uint8_t* rowIn[4];
  uint8_t* row[4];
  const uint8_t* above[4];
  for (int k = 0; k < 4; ++k) {
    rowIn[k] = in + k * inStride;
    row[k] = out + k * outStride;
    above[k] = k ? row[k - 1] : previous;
  }
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x <= 3 - k; ++x) GradientXrgbPixel(rowIn[k], above[k], row[k], x);

  const auto pixel = [](const uint8_t* p, int x) {
    uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    return int(v);
  };
  __m128i value =
      _mm_setr_epi32(pixel(row[0], 3), pixel(row[1], 2), pixel(row[2], 1), pixel(row[3], 0));
  __m128i aboveLeft =
      _mm_setr_epi32(pixel(previous, 3), pixel(row[0], 2), pixel(row[1], 1), pixel(row[2], 0));
  int s = 4;
  // The sixteen-byte loads of the first two rows may reach a few bytes into the next row.
  for (; s + 3 < width; s += 4) {
    __m128i a = LoadRgbAsXrgb(rowIn[0] + 3 * s), b = LoadRgbAsXrgb(rowIn[1] + 3 * (s - 1));
    __m128i c = LoadRgbAsXrgb(rowIn[2] + 3 * (s - 2)), d = LoadRgbAsXrgb(rowIn[3] + 3 * (s - 3));
    Transpose(a, b, c, d);
    a = DiagonalStep(previous + 4 * s, value, aboveLeft, a);
    b = DiagonalStep(previous + 4 * (s + 1), value, aboveLeft, b);
    c = DiagonalStep(previous + 4 * (s + 2), value, aboveLeft, c);
    d = DiagonalStep(previous + 4 * (s + 3), value, aboveLeft, d);
    Transpose(a, b, c, d);
    for (uint8_t* r : row) PrefetchForWrite(r + 4 * s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row[0] + 4 * s), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row[1] + 4 * (s - 1)), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row[2] + 4 * (s - 2)), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row[3] + 4 * (s - 3)), d);
  }
  for (int k = 0; k < 4; ++k)
    for (int x = s - k; x < width; ++x) GradientXrgbPixel(rowIn[k], above[k], row[k], x);
  std::memcpy(previous, row[3], static_cast<size_t>(width) * 4);
}
#endif

}  // namespace

// Three-byte residues into x8r8g8b8 pixels, with the row store as bytes, four a pixel, in the
// output pixel's order.
void TightFilter::GradientXrgb(const uint8_t* in, int rows, uint8_t* out, size_t outStride) {
#if defined(__SSE2__)
  uint8_t* const previous = reinterpret_cast<uint8_t*>(previousRow_.data());
  const size_t inStride = static_cast<size_t>(width_) * 3;
  int r = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3() && width_ >= 8)
    for (; r + 4 <= rows; r += 4, in += 4 * inStride, out += 4 * outStride)
      GradientXrgbFourRows(in, out, outStride, width_, previous);
#endif
  for (; r < rows; ++r, out += outStride) {
    uint8_t* above = previous;
    uint8_t* o = out;
    __m128i left = _mm_setzero_si128(), aboveLeft = left;
    const auto step = [&](uint32_t residues) {
      const __m128i up = LoadPixel(above);
      left = PredictXrgb(left, up, aboveLeft, _mm_cvtsi32_si128(int(residues)));
      StorePixel(above, left);
      StorePixel(o, left);
      aboveLeft = up;
      o += 4, above += 4, in += 3;
    };
    if (width_ == 0) continue;
    for (int x = 0; x + 1 < width_; ++x) step(XrgbAt(in));
    step(XrgbOf(in));
  }
#else
  Gradient<4, true>(in, rows, out, outStride);
#endif
}
