/*
 * Records every message box through a process-wide handler while the object lives, and answers
 * each with its default button.
 */
#include "support/message_box_recorder.h"

namespace rfbtest {

MessageBoxRecorder::MessageBoxRecorder() {
  platform::SetMessageBoxHandler([this](platform::MessageKind kind, const std::string& caption,
                                        const std::string& text, platform::MessageButtons,
                                        platform::MessageResult defaultButton) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({kind, caption, text});
    return defaultButton;
  });
}

MessageBoxRecorder::~MessageBoxRecorder() { platform::SetMessageBoxHandler(nullptr); }

std::vector<ShownBox> MessageBoxRecorder::Boxes() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a test can inspect it while the handler may still
  // append.
  return boxes_;
}

}  // namespace rfbtest
