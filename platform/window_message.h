#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

// Message numbers keep the values of the desktop platform the client was designed on, so
// that log lines and tests read the same.
constexpr int kUserMessage = 0x0400;
constexpr int kRegionUpdated = kUserMessage + 3;
constexpr int kCloseRequest = 0x0010;

struct WindowMessage {
  int id = 0;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
};

// Something a thread can post a message to; the message is handled later on the thread that
// owns the target. Posting never blocks and never touches a widget.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual void Post(const WindowMessage& message) = 0;
};

// Posts to the window if there is one; without a window the message is dropped.
void postToWindow(MessageTarget* window, const WindowMessage& message);

// A window host without a display: records posted messages so that tests (and headless
// runs) can react to them in order.
class HeadlessWindowHost : public MessageTarget {
 public:
  void Post(const WindowMessage& message) override;
  // Waits until a message arrives and removes it; nothing on time-out.
  std::optional<WindowMessage> Wait(std::chrono::milliseconds timeout);
  // Waits for a message with the given id, dropping others before it.
  std::optional<WindowMessage> WaitFor(int id, std::chrono::milliseconds timeout);
  size_t Pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<WindowMessage> messages_;
};

}  // namespace platform
