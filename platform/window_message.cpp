/*
 * Routes window messages to a target, and gives the headless host a mutex-guarded FIFO queue: Post
 * appends and wakes waiters, Wait and WaitFor remove from the front.
 */
#include "platform/window_message.h"

namespace platform {

void postToWindow(MessageTarget* window, const WindowMessage& message) {
  if (window) window->Post(message);
}

void HeadlessWindowHost::Post(const WindowMessage& message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  arrived_.notify_all();
}

std::optional<WindowMessage> HeadlessWindowHost::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) return std::nullopt;
  WindowMessage m = messages_.front();
  messages_.pop_front();
  return m;
}

std::optional<WindowMessage> HeadlessWindowHost::WaitFor(int id,
                                                         std::chrono::milliseconds timeout) {
  // An absolute deadline keeps the discarded messages from stretching the wait beyond timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!messages_.empty()) {
      WindowMessage m = messages_.front();
      messages_.pop_front();
      if (m.id == id) return m;
    }
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && messages_.empty())
      return std::nullopt;
  }
}

size_t HeadlessWindowHost::Pending() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace platform
