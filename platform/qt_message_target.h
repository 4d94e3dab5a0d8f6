#pragma once

#include <QEvent>
#include <QObject>

#include "platform/thread_handoff.h"
#include "platform/window_message.h"

namespace platform {

// The Qt event that carries a posted message to a QObject on the GUI thread.
class PlatformMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  explicit PlatformMessageEvent(const WindowMessage& message)
      : QEvent(EventType()), message_(message) {
    AnnounceHandOff(this);
  }
  const WindowMessage& message() const {
    AcceptHandOff(this);
    return message_;
  }

 private:
  WindowMessage message_;
};

// Queues messages as PlatformMessageEvents to a receiver living on the GUI thread.
class QtMessageTarget : public MessageTarget {
 public:
  explicit QtMessageTarget(QObject* receiver) : receiver_(receiver) {}
  void Post(const WindowMessage& message) override;

 private:
  QObject* receiver_;
};

}  // namespace platform
