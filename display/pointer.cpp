/*
 * Turns window pointer messages into RFB pointer events. Handle drops a move that lands on the
 * last sent framebuffer position, lets edge scrolling consume an event, ignores everything in
 * view-only mode, and then sends directly or through the three-button emulation. The emulation
 * holds back a lone left or right press in held_ while the timer runs. The timer firing, a
 * release, or a move beyond the fuzz sends the held press as it was, while the other button
 * pressed in time becomes a middle press.
 */
#include "display/pointer.h"

#include <cstdlib>

#include "core/log.h"

// RFB bits are left 1, middle 2 and right 4; swapMouse exchanges the last two, so right with
// swapping gives 2.
int ButtonMask(int flags, bool swapMouse) {
  int mask = 0;
  if (flags & kButtonLeft) mask |= 1;
  if (flags & kButtonMiddle) mask |= swapMouse ? 4 : 2;
  if (flags & kButtonRight) mask |= swapMouse ? 2 : 4;
  return mask;
}

void PointerInput::Handle(PointerMessage message, int x, int y, int flags) {
  if (message == PointerMessage::Move && target_.toFramebuffer && target_.lastPosition &&
      target_.toFramebuffer({x, y}) == target_.lastPosition()) {
    return;
  }
  if (target_.edgeScroll && target_.edgeScroll(x, y)) return;
  if (settings_.viewOnly) return;
  if (settings_.emulate3) {
    Emulate(message, x, y, flags);
  } else {
    Send(message, x, y, flags);
  }
}

void PointerInput::Emulate(PointerMessage message, int x, int y, int flags) {
  // Left and right are replaced by middle, so pressing both together reads as the middle button
  // alone.
  const int middleFlags = (flags & ~(kButtonLeft | kButtonRight)) | kButtonMiddle;
  const bool leftDown = message == PointerMessage::LeftDown;
  const bool rightDown = message == PointerMessage::RightDown;
  if (pending_) {
    const int fuzz = settings_.emulate3Fuzz;
    if (message == PointerMessage::LeftUp || message == PointerMessage::RightUp ||
        std::abs(x - held_.x) > fuzz || std::abs(y - held_.y) > fuzz) {
      const Held held = held_;
      ClearPending();
      Send(held.message, held.x, held.y, held.flags);
      Send(message, x, y, flags);
    } else if ((leftDown && (held_.flags & kButtonRight)) ||
               (rightDown && (held_.flags & kButtonLeft))) {
      ClearPending();
      emulatedMiddleDown_ = true;
      Send(message, x, y, middleFlags);
    } else {
      // The held press has not been sent yet, so its button is kept out of the mask until it goes
      // out.
      Send(message, x, y, flags & ~(held_.flags & (kButtonLeft | kButtonRight)));
    }
  } else if (emulatedMiddleDown_) {
    // The emulated middle stays down while either real button is down; only when both are up do
    // the plain flags go out again.
    if (flags & (kButtonLeft | kButtonRight)) {
      Send(message, x, y, middleFlags);
    } else {
      emulatedMiddleDown_ = false;
      Send(message, x, y, flags);
    }
  } else if ((leftDown && !(flags & kButtonRight)) || (rightDown && !(flags & kButtonLeft))) {
    if (!timer_.Start(settings_.emulate3Timeout)) {
      viewerLog.WriteLine(0, "Failed to create timer for emulating 3 buttons");
      if (target_.fail) target_.fail();
      return;
    }
    pending_ = true;
    held_ = {message, x, y, flags};
  } else {
    Send(message, x, y, flags);
  }
}

void PointerInput::TimerFired() {
  if (!pending_) return;
  const Held held = held_;
  ClearPending();
  Send(held.message, held.x, held.y, held.flags);
}

void PointerInput::Stop() { ClearPending(); }

void PointerInput::ClearPending() {
  if (pending_) timer_.Stop();
  pending_ = false;
}

void PointerInput::Send(PointerMessage message, int x, int y, int flags) {
  int mask = ButtonMask(flags, settings_.swapMouse);
  const bool wheel = message == PointerMessage::Wheel;
  if (wheel) {
    const int delta = WheelDelta(flags);
    // A positive delta is button 4 (bit 8) and a negative one is button 5 (bit 16); a delta of
    // zero sets neither.
    if (delta > 0) mask |= 8;
    if (delta < 0) mask |= 16;
  }
  const IntPoint fb = target_.toFramebuffer ? target_.toFramebuffer({x, y}) : IntPoint{x, y};
  target_.send(fb.x, fb.y, mask);
  // Every wheel step is a press and a release of its button.
  if (wheel) target_.send(fb.x, fb.y, 0);
}
