/*
 * Owns the bitmap and keyframe buffers and draws into them. Before touching memory, every
 * primitive clips its area to the bitmap, using the local Clip or, in CopyRect, a joint clip of
 * source and destination. Row addresses are always y * stride + x * bytesPerPixel. Create
 * allocates both new buffers before replacing the old ones, and CopyRows serves both the bitmap
 * and the keyframe copies.
 */
#include "session/framebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Clips [x, x + w) to [0, limit); returns the number of leading source units skipped.
bool Clip(int& x, int& w, int limit, int* skipped) {
  *skipped = 0;
  // For example, x = -3, w = 10 and limit 100 give skipped 3, x = 0 and w = 7. x = 95, w = 10
  // gives w = 5.
  if (w <= 0 || x >= limit) return false;
  if (x < 0) {
    *skipped = -x;
    w += x;
    x = 0;
  }
  if (w <= 0) return false;
  w = std::min(w, limit - x);
  return w > 0;
}

}  // namespace

void Framebuffer::Free::operator()(uint8_t* p) const { std::free(p); }

Framebuffer::Buffer Framebuffer::Zeroed(size_t bytes) {
  // Asking for at least one byte gives a 0 x 0 screen a non-null buffer, so Valid and the null
  // checks treat it as created.
  return Buffer(static_cast<uint8_t*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
}

Framebuffer::CreateResult Framebuffer::Create(int width, int height, const PixelFormat& format) {
  const int bpp = format.BytesPerPixel();
  if (width < 0 || height < 0 || bpp < 1 || bpp > 4) return CreateResult::NoBitmap;
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(bpp);
  const size_t bytes = stride * static_cast<size_t>(height);
  // The size is refused before anything is allocated.
  if (bytes > kMaxBytes) return CreateResult::NoBitmap;
  Buffer bits = Zeroed(bytes);
  if (!bits) return CreateResult::NoBitmap;
  Buffer keyframe = Zeroed(bytes);
  // On this failure, the new bitmap is freed by its deleter and the current buffers stay as they
  // were.
  if (!keyframe) return CreateResult::NoKeyframe;
  bits_ = std::move(bits);
  keyframe_ = std::move(keyframe);
  width_ = width;
  height_ = height;
  stride_ = static_cast<int>(stride);
  bytesPerPixel_ = bpp;
  format_ = format;
  return CreateResult::Ok;
}

uint32_t Framebuffer::ReadPixel(const uint8_t* p) const {
  switch (bytesPerPixel_) {
    case 1:
      return p[0];
    case 2:
      // Wire pixels are little-endian: the bytes 0x34 0x12 read as 0x1234.
      return static_cast<uint32_t>(p[0] | (p[1] << 8));
    default:
      return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
             (uint32_t(p[3]) << 24);
  }
}

void Framebuffer::FillRect(int x, int y, int width, int height, uint32_t pixel) {
  int sx, sy;
  // sx and sy are unused here, since a fill has no source to offset.
  if (!bits_ || !Clip(x, width, width_, &sx) || !Clip(y, height, height_, &sy)) return;
  uint8_t* row =
      bits_.get() + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * bytesPerPixel_;
  switch (bytesPerPixel_) {
    case 1:
      for (int r = 0; r < height; ++r, row += stride_)
        std::memset(row, static_cast<int>(pixel), width);
      break;
    case 2: {
      const uint16_t v = static_cast<uint16_t>(pixel);
      for (int r = 0; r < height; ++r, row += stride_)
        std::fill_n(reinterpret_cast<uint16_t*>(row), width, v);
      break;
    }
    default:
      for (int r = 0; r < height; ++r, row += stride_)
        std::fill_n(reinterpret_cast<uint32_t*>(row), width, pixel);
      break;
  }
}

uint8_t* Framebuffer::AreaInside(int x, int y, int width, int height) {
  // Comparing x with width_ - width, rather than x + width with width_, cannot overflow, since
  // both operands are non-negative.
  if (!bits_ || x < 0 || y < 0 || width < 0 || height < 0 || x > width_ - width ||
      y > height_ - height)
    return nullptr;
  return bits_.get() + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * bytesPerPixel_;
}

void Framebuffer::CopyRows(uint8_t* target, const uint8_t* rows, int bitsPerPixel, int x, int y,
                           int width, int height) {
  const int bpp = bitsPerPixel / 8;
  // Rows in a pixel size other than the bitmap's are dropped without copying.
  if (!target || bpp != bytesPerPixel_) return;
  // The source stride comes from the unclipped width, so it is computed before Clip narrows width.
  const size_t sourceStride = static_cast<size_t>(width) * bpp;
  int sx, sy;
  if (!Clip(x, width, width_, &sx) || !Clip(y, height, height_, &sy)) return;
  // Skips the rows and pixels that were clipped off the top and left.
  const uint8_t* src =
      rows + static_cast<size_t>(sy) * sourceStride + static_cast<size_t>(sx) * bpp;
  uint8_t* dst = target + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * bpp;
  const size_t n = static_cast<size_t>(width) * bpp;
  for (int r = 0; r < height; ++r, src += sourceStride, dst += stride_) std::memcpy(dst, src, n);
}

void Framebuffer::CopyDataToBitmap(const uint8_t* rows, int bitsPerPixel, int x, int y, int width,
                                   int height) {
  CopyRows(bits_.get(), rows, bitsPerPixel, x, y, width, height);
}

void Framebuffer::CopyDataToKeyframe(const uint8_t* rows, int bitsPerPixel, int x, int y, int width,
                                     int height) {
  CopyRows(keyframe_.get(), rows, bitsPerPixel, x, y, width, height);
}

void Framebuffer::CopyRect(int srcX, int srcY, int x, int y, int width, int height) {
  if (!bits_ || width <= 0 || height <= 0) return;
  // Clip source and destination together so that both stay inside the bitmap.
  const int left = std::max({0, -srcX, -x});
  const int top = std::max({0, -srcY, -y});
  const int right = std::min({width, width_ - srcX, width_ - x});
  const int bottom = std::min({height, height_ - srcY, height_ - y});
  if (right <= left || bottom <= top) return;
  const size_t n = static_cast<size_t>(right - left) * bytesPerPixel_;
  auto at = [&](int px, int py) {
    return bits_.get() + static_cast<size_t>(py) * stride_ +
           static_cast<size_t>(px) * bytesPerPixel_;
  };
  // Same-row moves go top-down, and memmove handles their horizontal overlap.
  if (y + top > srcY + top) {
    // Moving down: walk rows bottom-up so no source row is overwritten before it is read.
    for (int r = bottom - 1; r >= top; --r)
      std::memmove(at(x + left, y + r), at(srcX + left, srcY + r), n);
  } else {
    for (int r = top; r < bottom; ++r)
      std::memmove(at(x + left, y + r), at(srcX + left, srcY + r), n);
  }
}
