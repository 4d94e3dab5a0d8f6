#include "platform/qt_message_target.h"

#include <QCoreApplication>

namespace platform {

QEvent::Type PlatformMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void QtMessageTarget::Post(const WindowMessage& message) {
  // postEvent is safe from any thread and takes ownership of the event.
  QCoreApplication::postEvent(receiver_, new PlatformMessageEvent(message));
}

}  // namespace platform
