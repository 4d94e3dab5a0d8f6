#pragma once

#include <omnithread.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "display/window_geometry.h"
#include "session/display_hooks.h"

class Framebuffer;

// The server's pointer shape drawn by the client into the framebuffer at the position of the
// last PointerEvent sent, so that the pointer follows the hand without a round trip. The area
// under it is saved; every change to the framebuffer that touches the cursor takes it away
// first and draws it again afterwards.
//
// All state is guarded by the session's cursor lock; framebuffer access also takes the bitmap
// lock, always inside the cursor lock.
class SoftCursor : public SoftCursorHooks {
 public:
  // Cursor shapes larger than this in either direction are not drawn.
  static constexpr int kMaxSize = 1024;

  using Invalidate = std::function<void(int left, int top, int right, int bottom)>;
  SoftCursor(Framebuffer& framebuffer, omni_mutex& cursorLock, omni_mutex& bitmapLock,
             Invalidate invalidate);

  // Loads a shape: width x height pixel values of the framebuffer's layout and one mask byte
  // (0 or 1) per pixel. The hot spot is limited to the shape.
  void SetShape(int width, int height, int hotX, int hotY, std::vector<uint32_t> pixels,
                std::vector<uint8_t> mask);

  void ReserveCursorArea(int x, int y, int width, int height) override;
  void ReleaseCursorArea() override;
  // The framebuffer position being sent in a PointerEvent.
  void MoveSoftCursor(int x, int y) override;
  // Takes the shape away (before a change of pixel format, or when a new shape arrives).
  void DropSoftCursor();

  bool Enabled() const;
  bool Hidden() const;
  IntPoint Position() const;
  IntPoint HotSpot() const;

 private:
  IntRect CursorRect() const;
  // The cursor rectangle clipped to the framebuffer, with the offset of the clipped part
  // inside the cursor image.
  bool ClippedCursor(IntRect* visible, IntPoint* offset) const;
  bool FramebufferChanged() const;
  void SaveArea();
  void RestoreArea();
  void Draw();
  void InvalidateCursor(const IntRect& r);

  Framebuffer& framebuffer_;
  omni_mutex& cursorLock_;
  omni_mutex& bitmapLock_;
  Invalidate invalidate_;

  bool enabled_ = false;
  bool hidden_ = true;
  int width_ = 0;
  int height_ = 0;
  int hotX_ = 0;
  int hotY_ = 0;
  int posX_ = 0;
  int posY_ = 0;
  std::vector<uint32_t> pixels_;
  std::vector<uint8_t> mask_;
  IntRect lockArea_;
  bool lockAreaValid_ = false;

  // The pixels under the drawn cursor, and the framebuffer they were taken from: a
  // framebuffer replaced since (a new screen size) must not receive the old pixels.
  std::vector<uint8_t> saved_;
  IntRect savedRect_;
  const uint8_t* savedBits_ = nullptr;
  int savedStride_ = 0;
  int savedBytesPerPixel_ = 0;
};
