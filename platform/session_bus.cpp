/*
 * Reports a session bus as present when DBUS_SESSION_BUS_ADDRESS is set or XDG_RUNTIME_DIR holds a
 * "bus" entry.
 */
#include "platform/session_bus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

namespace platform {

bool SessionBusExists() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus");
}

}  // namespace platform
