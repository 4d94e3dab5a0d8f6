#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "app/application.h"
#include "app/flasher.h"
#include "app/listen_settings.h"
#include "app/listen_daemon.h"
#include "app/tray_icon.h"
#include "app_fixture.h"
#include "core/log.h"
#include "platform/registry.h"
#include "platform/tcp.h"
#include "program_runs.h"
#include "session/capability_report.h"
#include "session/client_connection.h"
#include "support/event_pump.h"

// The application object in listening mode: its listeners on the ports of the settings, the
// failure when a port is taken, callers of the daemon, and the tray menu's commands.

namespace {

using programtest::Count;
using testsupport::PumpUntil;

class ListenAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    savedLevel_ = viewerLog.Verbosity();
    viewerLog.SetVerbosity(8);
    // Free ports of the system's choosing, on this machine only.
    Setting("flasherport", "0");
    Setting("daemonport", "0");
    Setting("listenaddress", "loopback");
    options.listen = true;
  }
  void TearDown() override {
    viewerLog.SetVerbosity(savedLevel_);
    AppTest::TearDown();
  }
  static void Setting(const std::string& name, const std::string& value) {
    platform::Registry::WriteString("Software\\Halvora", name, value);
  }

  QRDOptions options;

 private:
  int savedLevel_ = 0;
};

TEST_F(ListenAppTest, ListenersStartOnThePortsOfTheSettings) {
  VADovadedApp32 app(options);
  ASSERT_FALSE(app.QuitRequested()) << debugger;
  ASSERT_NE(app.GetFlasher(), nullptr);
  ASSERT_NE(app.GetDaemon(), nullptr);
  EXPECT_GT(app.GetFlasher()->Port(), 0);
  EXPECT_GT(app.GetDaemon()->Port(), 0);
  EXPECT_NE(debugger.find("In listening mode - staring daemons\r\n"), std::string::npos);
  EXPECT_NE(
      debugger.find("Daemon listening on loopback port " + std::to_string(app.GetDaemon()->Port())),
      std::string::npos);
}

TEST_F(ListenAppTest, PortTakenShowsTheFailureAndEndsTheProgramWithOne) {
  std::string error;
  const int taken = platform::ListenTcp(0, true, &error);
  ASSERT_GE(taken, 0) << error;
  const std::string port = std::to_string(platform::BoundPort(taken));
  struct Case {
    const char* setting;
    const char* text;
  };
  for (const Case& c : {Case{"flasherport", "Error binding Flasher socket"},
                        Case{"daemonport", "Error binding Daemon socket"}}) {
    SCOPED_TRACE(c.setting);
    Setting("flasherport", "0");
    Setting("daemonport", "0");
    Setting(c.setting, port);
    boxes.clear();
    VADovadedApp32 app(options);
    EXPECT_TRUE(app.QuitRequested());
    EXPECT_EQ(app.QuitCode(), 1);
    EXPECT_EQ(app.GetFlasher(), nullptr);
    EXPECT_EQ(app.GetDaemon(), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::MessageKind::Error);
    EXPECT_EQ(boxes[0].caption, "VADovaded error");
    EXPECT_EQ(boxes[0].text, std::string("Error creating listening daemon:\n\r(") + c.text +
                                 ")\n\rPerhaps another VADovaded is already running?");
  }
  ::close(taken);
}

TEST_F(ListenAppTest, SettingsGiveThePortsAndTheAddress) {
  struct Case {
    const char* flasher;  // null: not set
    const char* daemon;
    const char* address;
    ListenSettings expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {5400, 5500, false}},
      {"6400", "6500", "loopback", {6400, 6500, true}},
      {"0", "65535", "all", {0, 65535, false}},
      // Not a port: the default stays.
      {"70000", "-1", "", {5400, 5500, false}},
      {"54x", "", "LOOPBACK", {5400, 5500, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flasher ? c.flasher : "-") + " " + (c.daemon ? c.daemon : "-"));
    for (const auto& [name, value] :
         {std::pair{"flasherport", c.flasher}, std::pair{"daemonport", c.daemon},
          std::pair{"listenaddress", c.address}}) {
      if (value)
        Setting(name, value);
      else
        platform::Registry::DeleteValue("Software\\Halvora", name);
    }
    const ListenSettings s = ReadListenSettings();
    EXPECT_EQ(s.flasherPort, c.expected.flasherPort);
    EXPECT_EQ(s.daemonPort, c.expected.daemonPort);
    EXPECT_EQ(s.loopbackOnly, c.expected.loopbackOnly);
  }
  EXPECT_NE(debugger.find("Ignoring the setting flasherport=70000"), std::string::npos);
}

// Callers that connect and say nothing, or only part of a server's first words, hold neither
// the program's thread nor the callers after them: a render server that calls meanwhile
// becomes a session at once, and the quiet ones are closed at the daemon's time limit.
TEST_F(ListenAppTest, QuietCallersHoldNeitherTheUiNorTheNextCaller) {
  // The render server ends once the program (and with it the session) has gone.
  struct Reap {
    pid_t pid = -1;
    ~Reap() {
      if (pid > 0) e2e::Wait(pid, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    }
  } server;
  // Measured now, the codec benchmark is kept for the session's start, which runs on the
  // program's thread and would otherwise measure it there.
  KeptCodecBenchmark(false);
  VADovadedApp32 app(options);
  ASSERT_NE(app.GetDaemon(), nullptr) << debugger;
  const int port = app.GetDaemon()->Port();
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastTick = Clock::now();
  Clock::duration longestGap{};
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, Clock::now() - lastTick);
    lastTick = Clock::now();
  });
  timer.start(20);

  const std::string accepted = "Daemon accepted a connection from 127.0.0.1:";
  std::vector<int> quiet;
  for (const std::string said : {"", "RFB 003."}) {
    std::string error;
    quiet.push_back(platform::ConnectTcp("127.0.0.1", port, 5000, &error));
    ASSERT_GE(quiet.back(), 0) << error;
    ASSERT_EQ(::send(quiet.back(), said.data(), said.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(said.size()));
    ASSERT_TRUE(PumpUntil([&] { return Count(debugger, accepted) == quiet.size(); }, 10000));
  }
  server.pid = e2e::Spawn({HALVORA_SERVER_BINARY, "--connect", "127.0.0.1:" + std::to_string(port),
                           "--size", "64x48", "--encode-factor", "1"},
                          (dir / "server.out").string());

  // The server's session is up and has drawn while the quiet callers still wait.
  ASSERT_TRUE(
      PumpUntil([&] { return app.Count() == 1 && app.First()->CompletedUpdates() >= 1; }, 20000))
      << debugger;
  EXPECT_STREQ(app.First()->Host(), "127.0.0.1");
  const std::string givenUp = ": nothing came in 5000 ms\r\n";
  EXPECT_EQ(Count(debugger, givenUp), 0u) << debugger;

  ASSERT_TRUE(PumpUntil([&] { return Count(debugger, givenUp) == quiet.size(); }, 20000))
      << debugger;
  for (const int fd : quiet) {
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the daemon closed the quiet connection";
    ::close(fd);
  }
  // A caller that held the thread would have held it for a handshake's time limit at least;
  // the server's session start takes far less.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count(),
            ClientConnection::kCallerHandshakeTimeoutMs / 2);
  EXPECT_EQ(app.Count(), 1) << "the server's session runs on";
  EXPECT_FALSE(app.QuitRequested());
}

TEST_F(ListenAppTest, TrayMenuCommands) {
  VADovadedApp32 app(options);
  int started = 0;
  app.SetSessionRunner([&started](ClientConnection&) { ++started; });
  ASSERT_NE(app.GetDaemon(), nullptr) << debugger;
  TrayIcon& tray = app.GetDaemon()->Tray();

  QStringList texts;
  for (QAction* a : tray.Menu()->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"New connection", "Default connection options...",
                                "About VADovaded...", "Close listening daemon"}));
  EXPECT_EQ(tray.Menu()->defaultAction(), tray.Action(TrayIcon::kNewConnection));
  EXPECT_EQ(tray.Icon().toolTip(), "Halvora");

  // "New connection" and a double click on the icon each start an outgoing session.
  tray.Action(TrayIcon::kNewConnection)->trigger();
  EXPECT_EQ(started, 1);
  emit tray.Icon().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(app.Count(), 2);

  // A click on the icon opens the menu.
  emit tray.Icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(tray.Menu()->isVisible());
  tray.Menu()->hide();

  // The options dialog edits the program's default options.
  const bool sharedBefore = app.GlobalOptions().shared;
  bool dialogSeen = false;
  QTimer::singleShot(0, [&dialogSeen] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != "151") return;
    dialogSeen = true;
    QCheckBox* shared = dialog->findChild<QCheckBox*>("1000");
    if (shared) shared->toggle();
    if (auto* ok = dialog->findChild<QPushButton*>("1")) ok->click();
  });
  tray.Action(TrayIcon::kDefaultOptions)->trigger();
  EXPECT_TRUE(dialogSeen);
  EXPECT_NE(app.GlobalOptions().shared, sharedBefore);

  boxes.clear();
  tray.Action(TrayIcon::kAbout)->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::Information);
  EXPECT_NE(boxes[0].text.find("Halvora"), std::string::npos);

  EXPECT_FALSE(app.QuitRequested());
  tray.Action(TrayIcon::kClose)->trigger();
  EXPECT_TRUE(app.QuitRequested());
  EXPECT_EQ(app.QuitCode(), 0);
  EXPECT_EQ(app.Run(), 0);
}

TEST_F(ListenAppTest, DesktopWithoutATraySaysSoOnceAndTheDaemonRuns) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
  VADovadedApp32 app(options);
  ASSERT_NE(app.GetDaemon(), nullptr) << debugger;
  app.GetDaemon()->Tray().Check();
  app.GetDaemon()->Tray().Check();
  const std::string said = "No system tray on this desktop";
  EXPECT_EQ(debugger.find(said), debugger.rfind(said));
  EXPECT_NE(debugger.find(said), std::string::npos);
  EXPECT_NE(debugger.find("Checking tray icon\r\n"), std::string::npos);
  EXPECT_EQ(debugger.find("Adding tray icon\r\n"), std::string::npos);
  EXPECT_FALSE(app.GetDaemon()->Tray().Icon().isVisible());
}

}  // namespace
