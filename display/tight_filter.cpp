#include "display/tight_filter.h"

#include <algorithm>
#include <cstring>

#include "display/decoder_io.h"
#include "display/rgb_packer.h"

using decoder_io::GetPixel;
using decoder_io::PutPixel;

TightFilter::TightFilter(Kind kind, const PixelFormat& format, bool threeByte, int width,
                         std::vector<uint16_t>& previousRow)
    : kind_(kind), format_(format), threeByte_(threeByte), width_(width), previousRow_(previousRow) {
  if (kind_ == kGradient) previousRow_.assign(static_cast<size_t>(width) * 3, 0);
}

void TightFilter::SetPalette(const uint32_t* pixels, int count) {
  paletteSize_ = std::min(count, 256);
  std::copy_n(pixels, paletteSize_, palette_);
}

int TightFilter::BitsPerFilteredPixel() const {
  if (kind_ == kPalette) return paletteSize_ == 2 ? 1 : 8;
  return threeByte_ ? 24 : format_.bitsPerPixel;
}

void TightFilter::Apply(const uint8_t* in, int rows, uint8_t* out) {
  decoder_io::WithPixelBytes(format_.BytesPerPixel(), [&](auto bytes) { ApplyAs<decltype(bytes)::value>(in, rows, out); });
}

template <int Bytes>
void TightFilter::ApplyAs(const uint8_t* in, int rows, uint8_t* out) {
  const size_t pixels = static_cast<size_t>(width_);
  switch (kind_) {
    case kCopy:
      if (!threeByte_) {
        std::memcpy(out, in, pixels * Bytes * static_cast<size_t>(rows));
        return;
      }
      for (size_t i = 0, n = pixels * static_cast<size_t>(rows); i < n; ++i, in += 3, out += Bytes)
        PutPixel<Bytes>(out, ShiftLeft(in[0], format_.redShift) | ShiftLeft(in[1], format_.greenShift) |
                                 ShiftLeft(in[2], format_.blueShift));
      return;
    case kPalette:
      if (paletteSize_ == 2) {
        const size_t rowBytes = (pixels + 7) / 8;
        for (int r = 0; r < rows; ++r, in += rowBytes)
          for (size_t x = 0; x < pixels; ++x, out += Bytes)
            PutPixel<Bytes>(out, palette_[(in[x >> 3] >> (7 - (x & 7))) & 1]);
      } else {
        for (size_t i = 0, n = pixels * static_cast<size_t>(rows); i < n; ++i, out += Bytes)
          PutPixel<Bytes>(out, palette_[in[i]]);
      }
      return;
    case kGradient:
      if (threeByte_)
        Gradient<Bytes, true>(in, rows, out);
      else
        Gradient<Bytes, false>(in, rows, out);
      return;
  }
}

// Each channel is predicted from the pixel to the left, the one above and the one above-left
// (left + above - above-left, clamped), or from the one above at the start of a row; the
// wire carries the difference modulo the channel's range.
template <int Bytes, bool ThreeByte>
void TightFilter::Gradient(const uint8_t* in, int rows, uint8_t* out) {
  const int max[3] = {ThreeByte ? 255 : format_.redMax, ThreeByte ? 255 : format_.greenMax,
                      ThreeByte ? 255 : format_.blueMax};
  const int shift[3] = {format_.redShift, format_.greenShift, format_.blueShift};
  // Shifts past the pixel's width drop the channel, without a branch per pixel.
  int place[3];
  uint32_t keep[3];
  for (int c = 0; c < 3; ++c) place[c] = shift[c] & 31, keep[c] = shift[c] < 32 ? ~0u : 0u;
  uint16_t* above = previousRow_.data();
  for (int r = 0; r < rows; ++r) {
    int left[3] = {0, 0, 0}, aboveLeft[3] = {0, 0, 0};
    for (int x = 0; x < width_; ++x, out += Bytes, above += 3) {
      int received[3];
      if constexpr (ThreeByte) {
        received[0] = in[0], received[1] = in[1], received[2] = in[2];
        in += 3;
      } else {
        const uint32_t pixel = GetPixel<Bytes>(in);
        in += Bytes;
        for (int c = 0; c < 3; ++c) received[c] = static_cast<int>(ShiftRight(pixel, shift[c]) & max[c]);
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
      PutPixel<Bytes>(out, pixel);
    }
    above -= static_cast<size_t>(width_) * 3;
  }
}
