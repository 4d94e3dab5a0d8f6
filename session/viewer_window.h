#pragma once

#include <functional>
#include <memory>
#include <string>

class ClientConnection;
namespace platform {
class MessageTarget;
}

// What a session needs from its viewer window. The Qt window of the display implements it;
// without a display the headless window does, so that the session core runs and tests
// without widgets. Calls marked "any thread" may come from the update thread (the Qt window
// queues their work to its own thread); all others come from the thread that owns the window.
class ViewerWindow {
 public:
  virtual ~ViewerWindow() = default;

  // Where the update thread posts the region-updated message and the close request (any thread).
  virtual platform::MessageTarget* Target() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Sizes and places the window for the framebuffer; centre after ServerInit, not after a
  // framebuffer resize (any thread: NewFBSize arrives on the update thread).
  virtual void FitWindowToScreen(bool centre) = 0;
  // Enters or leaves full-screen mode as FitWindowToScreen decided (any thread).
  virtual void ApplyFullScreenState() = 0;
  // Marks the window area showing this framebuffer rectangle for repainting (any thread).
  virtual void InvalidateFramebufferRect(int left, int top, int right, int bottom) = 0;
  // The screen's colour depth in bits per pixel and whether it is palette-based, for the
  // choice of the client pixel format.
  virtual int ScreenBitsPerPixel() const = 0;
  virtual bool ScreenIsPaletteBased() const { return false; }
  // The server rang the bell: the bell sound, or a short beep (any thread).
  virtual void Bell() {}
  // Whether the window is minimised, and bringing it back (any thread; used by the bell).
  virtual bool IsMinimised() const { return false; }
  virtual void Restore() {}
};

// Creates the window of a session. The display installs the Qt factory at start-up; without
// one, sessions get a headless window.
using ViewerWindowFactory = std::function<std::unique_ptr<ViewerWindow>(ClientConnection& session)>;
void SetViewerWindowFactory(ViewerWindowFactory factory);
std::unique_ptr<ViewerWindow> CreateViewerWindowFor(ClientConnection& session);
