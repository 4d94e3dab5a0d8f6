#pragma once

#include <mutex>
#include <string>

#include "platform/window_message.h"
#include "session/viewer_window.h"

// A window without a display. Posted messages are recorded in the host, where tests (and the
// headless viewer) take them and answer: acknowledging a region-updated message plays the
// part of the paint that lets the next update request go out.
class HeadlessWindow : public ViewerWindow {
 public:
  explicit HeadlessWindow(ClientConnection& session) : session_(session) {}

  platform::MessageTarget* Target() override { return &host_; }
  void SetTitle(const std::string& title) override;
  void FitWindowToScreen(bool) override {}
  void ApplyFullScreenState() override {}
  void InvalidateFramebufferRect(int, int, int, int) override {}
  int ScreenBitsPerPixel() const override { return screenBitsPerPixel_; }

  platform::HeadlessWindowHost& Host() { return host_; }
  std::string Title() const;
  void SetScreenBitsPerPixel(int bpp) { screenBitsPerPixel_ = bpp; }
  ClientConnection& Session() { return session_; }

 private:
  ClientConnection& session_;
  platform::HeadlessWindowHost host_;
  mutable std::mutex mutex_;
  std::string title_ = "Halvora";
  int screenBitsPerPixel_ = 32;
};
