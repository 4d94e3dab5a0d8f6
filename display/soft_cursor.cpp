/*
 * Keeps a server-supplied pointer image painted into the framebuffer, and takes it out again
 * around any framebuffer change it could collide with. Each drawing runs SaveArea, which copies
 * the clipped rectangle under the cursor, then Draw, which paints the masked pixels; RestoreArea
 * writes the copy back. Updates call ReserveCursorArea before changing a region and
 * ReleaseCursorArea afterwards. Reserved regions add up until release, and a cursor overlapping
 * them stays hidden, even after a move into them. The public methods take the cursor lock, and the
 * pixel-copying helpers take the bitmap lock inside it.
 */
#include "display/soft_cursor.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "session/framebuffer.h"

SoftCursor::SoftCursor(Framebuffer& framebuffer, omni_mutex& cursorLock, omni_mutex& bitmapLock,
                       Invalidate invalidate)
    : framebuffer_(framebuffer),
      cursorLock_(cursorLock),
      bitmapLock_(bitmapLock),
      invalidate_(std::move(invalidate)) {}

void SoftCursor::SetShape(int width, int height, int hotX, int hotY, std::vector<uint32_t> pixels,
                          std::vector<uint8_t> mask) {
  const size_t count =
      static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  // Rejects the shape and leaves the current one in place. A negative size becomes zero and fails,
  // and pixels and mask must each hold exactly width x height entries: 16 x 16 needs 256 of each.
  if (count == 0 || width > kMaxSize || height > kMaxSize || pixels.size() != count ||
      mask.size() != count)
    return;
  omni_mutex_lock lock(cursorLock_);
  // The old image comes off first, because SaveArea below overwrites the saved pixels.
  if (enabled_ && !hidden_) RestoreArea();
  width_ = width;
  height_ = height;
  hotX_ = std::clamp(hotX, 0, width - 1);
  hotY_ = std::clamp(hotY, 0, height - 1);
  pixels_ = std::move(pixels);
  mask_ = std::move(mask);
  SaveArea();
  Draw();
  hidden_ = false;
  // A new shape is drawn even over a reserved area, and any reservation is dropped.
  lockAreaValid_ = false;
  enabled_ = true;
}

void SoftCursor::ReserveCursorArea(int x, int y, int width, int height) {
  omni_mutex_lock lock(cursorLock_);
  if (!enabled_) return;
  const IntRect area{x, y, width, height};
  if (lockAreaValid_) {
    // Reservations merge into their bounding box: {0,0,10,10} plus {20,5,5,5} gives left 0, top 0,
    // right 25, bottom 10, so {0,0,25,10}.
    const int left = std::min(lockArea_.x, area.x), top = std::min(lockArea_.y, area.y);
    const int right = std::max(lockArea_.Right(), area.Right());
    const int bottom = std::max(lockArea_.Bottom(), area.Bottom());
    lockArea_ = {left, top, right - left, bottom - top};
  } else {
    lockArea_ = area;
    lockAreaValid_ = true;
  }
  // The cursor is hidden only if it overlaps the combined area; elsewhere it stays drawn during
  // the update.
  if (!hidden_ && lockArea_.Intersects(CursorRect())) {
    RestoreArea();
    hidden_ = true;
  }
}

void SoftCursor::ReleaseCursorArea() {
  omni_mutex_lock lock(cursorLock_);
  if (!enabled_) return;
  // The area is saved fresh, since the update has just changed the pixels under the cursor.
  if (hidden_) {
    SaveArea();
    Draw();
    hidden_ = false;
  }
  lockAreaValid_ = false;
}

void SoftCursor::MoveSoftCursor(int x, int y) {
  omni_mutex_lock lock(cursorLock_);
  if (enabled_ && !hidden_) {
    RestoreArea();
    hidden_ = true;
  }
  posX_ = x;
  posY_ = y;
  // While an update is changing the area under the new position, the cursor stays away until
  // the update releases that area.
  if (enabled_ && (!lockAreaValid_ || !lockArea_.Intersects(CursorRect()))) {
    SaveArea();
    Draw();
    hidden_ = false;
  }
}

void SoftCursor::DropSoftCursor() {
  omni_mutex_lock lock(cursorLock_);
  if (!enabled_) return;
  if (!hidden_) RestoreArea();
  hidden_ = true;
  // Memory is freed, not just cleared, because a shape can be up to 1024 x 1024 pixels.
  saved_.clear();
  saved_.shrink_to_fit();
  pixels_.clear();
  pixels_.shrink_to_fit();
  mask_.clear();
  mask_.shrink_to_fit();
  enabled_ = false;
}

bool SoftCursor::Enabled() const {
  omni_mutex_lock lock(cursorLock_);
  return enabled_;
}

bool SoftCursor::Hidden() const {
  omni_mutex_lock lock(cursorLock_);
  return hidden_;
}

IntPoint SoftCursor::Position() const {
  omni_mutex_lock lock(cursorLock_);
  return {posX_, posY_};
}

IntPoint SoftCursor::HotSpot() const {
  omni_mutex_lock lock(cursorLock_);
  return {hotX_, hotY_};
}

// The hot spot sits at the pointer position: position (100,50) with hot spot (3,4) and size 16 x
// 16 gives {97,46,16,16}.
IntRect SoftCursor::CursorRect() const { return {posX_ - hotX_, posY_ - hotY_, width_, height_}; }

bool SoftCursor::ClippedCursor(IntRect* visible, IntPoint* offset) const {
  const IntRect r = CursorRect();
  // Clipping example: cursor {-5,10,16,16} on an 800-wide buffer gives visible {0,10,11,16} and
  // offset {5,0} into the image.
  const int left = std::max(r.x, 0), top = std::max(r.y, 0);
  const int right = std::min(r.Right(), framebuffer_.Width());
  const int bottom = std::min(r.Bottom(), framebuffer_.Height());
  if (right <= left || bottom <= top) return false;
  *visible = {left, top, right - left, bottom - top};
  *offset = {left - r.x, top - r.y};
  return true;
}

bool SoftCursor::FramebufferChanged() const {
  // True when the saved pixels belong to a buffer that is gone: another address, stride or pixel
  // size, or a buffer now smaller than the saved rectangle's far edge.
  return framebuffer_.Bits() != savedBits_ || framebuffer_.Stride() != savedStride_ ||
         framebuffer_.BytesPerPixel() != savedBytesPerPixel_ ||
         savedRect_.Right() > framebuffer_.Width() || savedRect_.Bottom() > framebuffer_.Height();
}

// Called with the cursor lock held.
void SoftCursor::SaveArea() {
  omni_mutex_lock bitmap(bitmapLock_);
  // The buffer's identity is recorded even when nothing is saved. An empty savedRect_ tells
  // RestoreArea there is nothing to put back, whether the buffer was invalid or the cursor was
  // wholly off screen.
  savedRect_ = {};
  savedBits_ = framebuffer_.Bits();
  savedStride_ = framebuffer_.Stride();
  savedBytesPerPixel_ = framebuffer_.BytesPerPixel();
  if (!framebuffer_.Valid()) {
    viewerLog.WriteLine(0, "Error saving screen under cursor\n");
    return;
  }
  IntRect visible;
  IntPoint offset;
  if (!ClippedCursor(&visible, &offset)) return;
  // saved_ is packed without the framebuffer's stride: 11 pixels at 4 bytes make 44 bytes a row.
  const size_t rowBytes = static_cast<size_t>(visible.width) * savedBytesPerPixel_;
  saved_.resize(rowBytes * static_cast<size_t>(visible.height));
  const uint8_t* src = framebuffer_.Bits() + static_cast<size_t>(visible.y) * savedStride_ +
                       static_cast<size_t>(visible.x) * savedBytesPerPixel_;
  for (int r = 0; r < visible.height; ++r, src += savedStride_)
    std::memcpy(saved_.data() + r * rowBytes, src, rowBytes);
  savedRect_ = visible;
}

// Called with the cursor lock held.
void SoftCursor::RestoreArea() {
  IntRect restored;
  {
    omni_mutex_lock bitmap(bitmapLock_);
    if (savedRect_.Empty()) return;
    if (!framebuffer_.Valid() || FramebufferChanged()) {
      // The screen was replaced under the cursor; its new content is already correct.
      if (!framebuffer_.Valid()) viewerLog.WriteLine(0, "Error restoring screen under cursor\n");
      // Clearing makes a second restore a no-op.
      savedRect_ = {};
      return;
    }
    const size_t rowBytes = static_cast<size_t>(savedRect_.width) * savedBytesPerPixel_;
    uint8_t* dst = framebuffer_.Bits() + static_cast<size_t>(savedRect_.y) * savedStride_ +
                   static_cast<size_t>(savedRect_.x) * savedBytesPerPixel_;
    for (int r = 0; r < savedRect_.height; ++r, dst += savedStride_)
      std::memcpy(dst, saved_.data() + r * rowBytes, rowBytes);
    restored = savedRect_;
  }
  // The invalidate callback runs after the bitmap lock is released.
  InvalidateCursor(restored);
}

// Called with the cursor lock held.
void SoftCursor::Draw() {
  IntRect visible;
  IntPoint offset;
  {
    omni_mutex_lock bitmap(bitmapLock_);
    if (!framebuffer_.Valid() || !ClippedCursor(&visible, &offset)) return;
    const int bpp = framebuffer_.BytesPerPixel();
    for (int r = 0; r < visible.height; ++r) {
      const size_t shapeRow = static_cast<size_t>(offset.y + r) * width_ + offset.x;
      uint8_t* dst = framebuffer_.Bits() +
                     static_cast<size_t>(visible.y + r) * framebuffer_.Stride() +
                     static_cast<size_t>(visible.x) * bpp;
      for (int c = 0; c < visible.width; ++c, dst += bpp) {
        // A zero mask byte leaves the framebuffer pixel as it is. Otherwise the value's low bytes
        // are written first: with 2 bytes per pixel, 0x1234 becomes 0x34, 0x12.
        if (!mask_[shapeRow + c]) continue;
        const uint32_t v = pixels_[shapeRow + c];
        for (int b = 0; b < bpp; ++b) dst[b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
  InvalidateCursor(visible);
}

void SoftCursor::InvalidateCursor(const IntRect& r) {
  // Passes edges rather than a size: {97,46,16,16} becomes 97, 46, 113, 62.
  if (invalidate_ && !r.Empty()) invalidate_(r.x, r.y, r.Right(), r.Bottom());
}
