#pragma once

#include <memory>

namespace platform {

// Counts the starts of a system tray on this desktop while it lives: an X11 tray announcing
// itself as the manager of a screen's tray selection, or a program taking over the
// StatusNotifier watcher on the session bus. A tray that went away and came back between two
// looks has changed the count, although it was there at both. GUI thread only.
class TrayStarts {
 public:
  TrayStarts();
  ~TrayStarts();
  TrayStarts(const TrayStarts&) = delete;
  TrayStarts& operator=(const TrayStarts&) = delete;

  int Count() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform
