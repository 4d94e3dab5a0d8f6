#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_message.h"
#include "session/viewer_window.h"

// A window without a display. Posted messages are recorded in the host, where tests (and the
// headless viewer) take them and answer: after a region-updated message, calling the
// session's RequestNextUpdate plays the part of the paint that lets the next update request
// go out (AcknowledgeRegionUpdated does both).
class HeadlessWindow : public ViewerWindow {
 public:
  struct Rect {
    int left, top, right, bottom;
  };

  explicit HeadlessWindow(ClientConnection& session, int screenBitsPerPixel = 32)
      : session_(session), screenBitsPerPixel_(screenBitsPerPixel) {}

  platform::MessageTarget* Target() override { return &host_; }
  void SetTitle(const std::string& title) override;
  void FitWindowToScreen(bool centre) override;
  void ApplyFullScreenState() override { ++fullScreenApplications_; }
  void InvalidateFramebufferRect(int left, int top, int right, int bottom) override;
  int ScreenBitsPerPixel() const override { return screenBitsPerPixel_; }
  bool ScreenIsPaletteBased() const override { return paletteBased_; }
  void Bell() override { ++bells_; }
  bool IsMinimised() const override { return minimised_; }
  void Restore() override { minimised_ = false; }

  platform::HeadlessWindowHost& Host() { return host_; }
  ClientConnection& Session() { return session_; }
  // Waits for the next region-updated message (dropping other messages before it) and then
  // asks for the next update as a painted window would. False on time-out.
  bool AcknowledgeRegionUpdated(int timeoutMs);

  std::string Title() const;
  // The arguments of the FitWindowToScreen calls so far (true = centred).
  std::vector<bool> FitCalls() const;
  // The rectangles invalidated so far, and forgetting them.
  std::vector<Rect> TakeInvalidated();
  int Bells() const { return bells_; }
  int FullScreenApplications() const { return fullScreenApplications_; }
  void SetScreenBitsPerPixel(int bpp) { screenBitsPerPixel_ = bpp; }
  void SetPaletteBased(bool paletteBased) { paletteBased_ = paletteBased; }
  void SetMinimised(bool minimised) { minimised_ = minimised; }

 private:
  ClientConnection& session_;
  platform::HeadlessWindowHost host_;
  mutable std::mutex mutex_;
  std::string title_ = "Halvora";
  std::vector<bool> fitCalls_;
  std::vector<Rect> invalidated_;
  int screenBitsPerPixel_ = 32;
  bool paletteBased_ = false;
  std::atomic<bool> minimised_{false};
  std::atomic<int> bells_{0};
  std::atomic<int> fullScreenApplications_{0};
};
