#include "session/headless_window.h"

void HeadlessWindow::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

std::string HeadlessWindow::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
