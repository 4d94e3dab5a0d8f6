#pragma once

#include <string>

// Hooks through which the update thread reaches display features that live above the session
// core. A session without them simply skips the call.

// The soft cursor: the rectangle loop reserves the area a rectangle is about to draw (the
// cursor is taken off it) and releases it afterwards (the cursor is drawn again).
class SoftCursorHooks {
 public:
  virtual ~SoftCursorHooks() = default;
  virtual void ReserveCursorArea(int x, int y, int width, int height) = 0;
  virtual void ReleaseCursorArea() = 0;
  // The pointer position about to be sent to the server, in framebuffer pixels (window
  // thread); the soft cursor follows it at once.
  virtual void MoveSoftCursor(int /*x*/, int /*y*/) {}
};

// Where server cut text goes (the local clipboard). Called on the update thread with the text
// as it came from the server (Latin-1, LF line ends).
class ClipboardSink {
 public:
  virtual ~ClipboardSink() = default;
  virtual void ServerCutText(const std::string& text) = 0;
};
