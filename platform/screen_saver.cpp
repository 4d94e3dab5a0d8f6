#include "platform/screen_saver.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/session_bus.h"

namespace platform {

void EndScreenSaver() {
  if (!SessionBusExists()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "SetActive");
  call << false;
  // No screen saver on the bus is an error reply that nobody needs to read.
  bus.call(call, QDBus::NoBlock);
}

}  // namespace platform
