#include "platform/screen_saver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

namespace platform {
namespace {

// Only a bus that is already there: asking Qt for "the session bus" without one may start a
// bus daemon of its own (autolaunch), which would outlive this program.
bool SessionBusExists() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus");
}

}  // namespace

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
