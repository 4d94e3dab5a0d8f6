#pragma once

#include <cstdint>
#include <functional>

#include "display/window_geometry.h"

// Pointer input: window pointer messages become PointerEvents in framebuffer coordinates,
// with buttons mapped to the RFB mask (optionally swapping 2 and 3), the wheel as buttons 4
// and 5, and an optional middle button emulated by pressing left and right together.

enum class PointerMessage {
  Move,
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  MiddleDown,
  MiddleUp,
  Wheel
};

// Button flags of a pointer message (the key-state word); for the wheel the high 16 bits
// carry the signed wheel delta.
constexpr int kButtonLeft = 0x0001;
constexpr int kButtonRight = 0x0002;
constexpr int kButtonMiddle = 0x0010;
inline int WheelFlags(int buttons, int delta) {
  return (buttons & 0xFFFF) | static_cast<int>(static_cast<unsigned>(delta & 0xFFFF) << 16);
}
inline int WheelDelta(int flags) {
  return static_cast<int16_t>(static_cast<unsigned>(flags) >> 16);
}

// The RFB button mask for a message's flags.
int ButtonMask(int flags, bool swapMouse);

// The one-shot timer of the three-button emulation. The window gives a Qt timer; tests give
// a manual clock.
class EmulationTimer {
 public:
  virtual ~EmulationTimer() = default;
  // Arms the timer; false when the system refuses one.
  virtual bool Start(int milliseconds) = 0;
  virtual void Stop() = 0;
};

struct PointerSettings {
  bool swapMouse = false;
  bool emulate3 = false;
  int emulate3Timeout = 100;  // ms
  int emulate3Fuzz = 4;       // pixels
  bool viewOnly = false;
};

// What the pointer path needs from its window.
struct PointerTarget {
  // Full-screen edge scrolling for a client point; true when the view moved and the event
  // is consumed. Empty when not full screen.
  std::function<bool(int x, int y)> edgeScroll;
  std::function<IntPoint(IntPoint client)> toFramebuffer;
  // Framebuffer position of the last PointerEvent sent.
  std::function<IntPoint()> lastPosition;
  // Sends one PointerEvent; may raise the session's exceptions.
  std::function<void(int x, int y, int mask)> send;
  // The emulation timer could not be created: the session must end.
  std::function<void()> fail;
};

class PointerInput {
 public:
  PointerInput(const PointerSettings& settings, EmulationTimer& timer, PointerTarget target)
      : settings_(settings), timer_(timer), target_(std::move(target)) {}

  // One pointer message at a client point, after the window's running and focus checks.
  void Handle(PointerMessage message, int x, int y, int flags);
  // The emulation timer fired: the held-back press goes out as it was.
  void TimerFired();
  // The window goes away: a running emulation timer is stopped.
  void Stop();

  bool PressPending() const { return pending_; }

 private:
  struct Held {
    PointerMessage message = PointerMessage::Move;
    int x = 0;
    int y = 0;
    int flags = 0;
  };
  void Emulate(PointerMessage message, int x, int y, int flags);
  void Send(PointerMessage message, int x, int y, int flags);
  void ClearPending();

  PointerSettings settings_;
  EmulationTimer& timer_;
  PointerTarget target_;
  bool pending_ = false;
  Held held_;
  bool emulatedMiddleDown_ = false;
};
