#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace rfbtest {

// A message box the session showed (from any thread).
struct ShownBox {
  platform::MessageKind kind;
  std::string caption;
  std::string text;
};

// While it lives, message boxes are recorded instead of shown and answered with their default
// button; the process-wide handler is taken away again at the end.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder();
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<ShownBox> Boxes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ShownBox> boxes_;
};

}  // namespace rfbtest
