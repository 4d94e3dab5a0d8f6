#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <vector>

#include "app_fixture.h"
#include "platform/screen_saver.h"
#include "support/event_pump.h"
#include "support/private_bus.h"

// Ending the screen saver goes to a real session bus (a bus daemon of the test's own) where a
// screen saver of the test's own listens under the freedesktop name. The asking side runs in a
// child process whose only session bus is the test's: a process keeps the first session bus
// it talked to.

namespace {

// Records every call that reaches its object path.
class ScreenSaverService : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls.push_back(
        message.interface() + "." + message.member() + "(" +
        (message.arguments().isEmpty() ? QString() : message.arguments().first().toString()) + ")");
    connection.send(message.createReply(QVariant(true)));
    return true;
  }
  std::vector<QString> calls;
};

// Not a test of its own: the child that asks; it stays until the test has seen the call.
TEST(ScreenSaverTest, DISABLED_AskingChild) {
  if (!std::getenv("HALVORA_SCREEN_SAVER_CHILD")) GTEST_SKIP() << "runs inside the bus test";
  EnsureQtApp();
  platform::EndScreenSaver();
  QTest::qWait(60000);
}

TEST(ScreenSaverTest, DesktopScreenSaverIsAskedToEnd) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
    GTEST_SKIP() << "dbus-daemon is not installed";
  EnsureQtApp();
  testsupport::PrivateBus bus;
  const QString address = bus.Address();
  ASSERT_FALSE(address.isEmpty()) << bus.Errors().toStdString();

  QDBusConnection service = QDBusConnection::connectToBus(address, "halvora-test-screen-saver");
  ASSERT_TRUE(service.isConnected());
  ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
  ScreenSaverService saver;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", address);
  env.insert("HALVORA_SCREEN_SAVER_CHILD", "1");
  child.setProcessEnvironment(env);
  child.start("/proc/self/exe", {"--gtest_also_run_disabled_tests",
                                 "--gtest_filter=ScreenSaverTest.DISABLED_AskingChild"});
  struct End {
    QProcess& p;
    ~End() {
      p.kill();
      p.waitForFinished(5000);
    }
  } end{child};
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !saver.calls.empty(); }, 30000));
  EXPECT_EQ(saver.calls.front(), "org.freedesktop.ScreenSaver.SetActive(false)");
  service.unregisterObject("/org/freedesktop/ScreenSaver");
  QDBusConnection::disconnectFromBus("halvora-test-screen-saver");
}

}  // namespace
