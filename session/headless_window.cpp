/*
 * Records what the session asks of its window so a test can inspect it. The title, fit calls and
 * invalidated rectangles share one mutex, because the session's threads write them while another
 * thread reads them.
 */
#include "session/headless_window.h"

#include <chrono>

#include "session/client_connection.h"

void HeadlessWindow::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

std::string HeadlessWindow::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

void HeadlessWindow::FitWindowToScreen(bool centre) {
  std::lock_guard lock(mutex_);
  fitCalls_.push_back(centre);
}

std::vector<bool> HeadlessWindow::FitCalls() const {
  std::lock_guard lock(mutex_);
  return fitCalls_;
}

void HeadlessWindow::InvalidateFramebufferRect(int left, int top, int right, int bottom) {
  std::lock_guard lock(mutex_);
  invalidated_.push_back({left, top, right, bottom});
}

std::vector<HeadlessWindow::Rect> HeadlessWindow::TakeInvalidated() {
  std::lock_guard lock(mutex_);
  std::vector<Rect> taken;
  // Swapping leaves the list empty, so each rectangle is returned only once.
  taken.swap(invalidated_);
  return taken;
}

bool HeadlessWindow::AcknowledgeRegionUpdated(int timeoutMs) {
  // On time-out no update is requested.
  if (!host_.WaitFor(platform::kRegionUpdated, std::chrono::milliseconds(timeoutMs))) return false;
  session_.RequestNextUpdate();
  return true;
}
