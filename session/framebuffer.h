#pragma once

#include <cstdint>
#include <memory>

#include "session/pixel_format.h"

// The session's local copy of the remote screen: top-down rows of `stride` bytes in the client
// pixel format, plus the keyframe buffer that difference frames of the codec refer to. Every
// drawing primitive clips to the bitmap, so rectangles reaching outside it are drawn where
// they fit. Callers hold the session's bitmap lock.
class Framebuffer {
 public:
  // A server may announce up to 65535 x 65535 pixels; a framebuffer beyond this many bytes
  // (a 16384 x 16384 screen at 32 bits per pixel) is refused like one that cannot be
  // allocated, so that a hostile size cannot exhaust the machine.
  static constexpr uint64_t kMaxBytes = uint64_t(1) << 30;

  enum class CreateResult { Ok, NoBitmap, NoKeyframe };

  Framebuffer() = default;
  // Replaces the bitmap and keyframe buffer for a new size or format; both start black.
  // Nothing is changed unless the result is Ok.
  CreateResult Create(int width, int height, const PixelFormat& format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  int BytesPerPixel() const { return bytesPerPixel_; }
  const PixelFormat& Format() const { return format_; }
  uint8_t* Bits() { return bits_.get(); }
  const uint8_t* Bits() const { return bits_.get(); }
  uint8_t* Keyframe() { return keyframe_.get(); }
  bool Valid() const { return bits_ != nullptr; }
  // The top-left pixel of an area when all of it lies inside the bitmap, else nullptr: a
  // decoder holding the bitmap lock may write the area's rows there, Stride() bytes apart,
  // instead of packing them for CopyDataToBitmap.
  uint8_t* AreaInside(int x, int y, int width, int height);

  // Fills an area with one wire pixel value (little-endian, 1, 2 or 4 bytes).
  void FillRect(int x, int y, int width, int height, uint32_t pixel);
  // Copies tightly packed rows of width * bitsPerPixel / 8 bytes to (x, y).
  void CopyDataToBitmap(const uint8_t* rows, int bitsPerPixel, int x, int y, int width, int height);
  // Copies a block inside the bitmap; overlapping areas behave as if copied aside first.
  void CopyRect(int srcX, int srcY, int x, int y, int width, int height);
  // Same as CopyDataToBitmap, into the keyframe buffer.
  void CopyDataToKeyframe(const uint8_t* rows, int bitsPerPixel, int x, int y, int width,
                          int height);

  // Reads a wire pixel of the current format from p.
  uint32_t ReadPixel(const uint8_t* p) const;

 private:
  void CopyRows(uint8_t* target, const uint8_t* rows, int bitsPerPixel, int x, int y, int width,
                int height);

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  int bytesPerPixel_ = 4;
  PixelFormat format_;
  // Zeroed by the allocator: pages of a large buffer are taken from the system only when first
  // written, so a keyframe buffer that no codec rectangle uses costs no memory.
  struct Free {
    void operator()(uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<uint8_t[], Free>;
  static Buffer Zeroed(size_t bytes);

  Buffer bits_;
  Buffer keyframe_;
};
