// A D-Bus session bus of the test's own (a bus daemon it starts), for programs and connections
// that must meet on a bus without touching the user's. Stopped when the object goes.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace testsupport {

class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) return;
    process_.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address"});
    if (process_.waitForReadyRead(20000))
      address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateBus() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Where to connect; empty when there is no bus (no dbus-daemon, or it did not start).
  const QString& Address() const { return address_; }
  QString Errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

 private:
  QProcess process_;
  QString address_;
};

}  // namespace testsupport
