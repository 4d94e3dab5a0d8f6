#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/pixel_format.h"

// Turns a Tight rectangle's filtered rows into packed rows of the session's pixel format.
class TightFilter {
 public:
  enum Kind : uint8_t { kCopy = 0, kPalette = 1, kGradient = 2 };

  // threeByte: pixels travel as red, green, blue bytes (depth 24 formats with 8-bit
  // channels). previousRow is the gradient's row store (four entries a pixel), kept by the
  // caller across rectangles so that it is allocated once.
  TightFilter(Kind kind, const PixelFormat& format, bool threeByte, int width,
              std::vector<uint16_t>& previousRow);

  // Palette entries as pixels of the session's format; entries beyond count stay black.
  void SetPalette(const uint32_t* pixels, int count);

  int BitsPerFilteredPixel() const;
  int RowBytes() const { return (BitsPerFilteredPixel() * width_ + 7) / 8; }
  // Rows are made fastest in groups of this many.
  int RowsAtOnce() const { return kind_ == kGradient && Xrgb() ? 4 : 1; }
  // The copy filter on full pixels: the filtered rows are already framebuffer rows.
  bool PassThrough() const { return kind_ == kCopy && !threeByte_; }

  // Converts rows filtered rows at in into rows of width pixels, outStride bytes apart from
  // out on (a packed buffer or the framebuffer itself).
  void Apply(const uint8_t* in, int rows, uint8_t* out, size_t outStride);

 private:
  template <int Bytes>
  void ApplyAs(const uint8_t* in, int rows, uint8_t* out, size_t outStride);
  template <int Bytes, bool ThreeByte>
  void Gradient(const uint8_t* in, int rows, uint8_t* out, size_t outStride);
  // Three-byte pixels into x8r8g8b8 (red at bit 16, blue at bit 0), the usual layout.
  void GradientXrgb(const uint8_t* in, int rows, uint8_t* out, size_t outStride);
  bool Xrgb() const { return threeByte_ && format_.IsXrgb(); }

  Kind kind_;
  PixelFormat format_;
  bool threeByte_;
  int width_;
  int paletteSize_ = 0;
  uint32_t palette_[256] = {};
  std::vector<uint16_t>& previousRow_;
};
