#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "platform/tcp.h"
#include "program_runs.h"
#include "support/private_bus.h"
#include "support/xwd_image.h"
#include "x_screen.h"

// The real program in listening mode: render servers call it (the reference server's reverse
// connection), the port it needs may be taken, and its flash is photographed on an X server.

namespace {

using namespace programtest;

class ListenProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { box.ListenOnFreeLoopbackPorts(); }

  std::string Log() const { return box.Path("viewer.log"); }

  std::unique_ptr<Running> StartListening(const std::vector<std::string>& more,
                                          const Environment& env = {}) {
    std::vector<std::string> arguments = {"-listen", "-loglevel", "4", "-logfile", Log()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<Running>(box, arguments, box.Env(env), "viewer");
  }

  // The port a listener of the running program took, as its log line names it.
  std::string PortOf(const std::string& listener) {
    const std::string line = listener + " listening on loopback port ";
    if (!WaitForText(Log(), line)) return {};
    const std::string log = e2e::Slurp(Log());
    size_t at = log.find(line) + line.size();
    std::string port;
    while (at < log.size() && std::isdigit(static_cast<unsigned char>(log[at]))) port += log[at++];
    return port;
  }

  // A render server that calls the listening program and serves it one session.
  pid_t Call(const std::string& port, const std::string& name, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {HALVORA_SERVER_BINARY,
                                     "--connect",
                                     "127.0.0.1:" + port,
                                     "--size",
                                     "64x48",
                                     "--encode-factor",
                                     "1",
                                     "--dump-frame",
                                     box.Path(name + ".png"),
                                     "--stats-file",
                                     box.Path(name + ".stats")};
    argv.insert(argv.end(), more.begin(), more.end());
    return e2e::Spawn(argv, box.Path(name + ".out"));
  }

  int WaitFor(pid_t server) { return e2e::Wait(server, Clock::now() + kTimeLimit); }

  std::string Describe(const Running& viewer) const {
    return "--- viewer:\n" + viewer.Output() + "\n--- log:\n" + e2e::Slurp(Log());
  }

  Sandbox box;
};

QImage Picture(const std::string& path) {
  return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
}

TEST_F(ListenProgramTest, ReverseConnectionBecomesASessionAndTheProgramListensOn) {
  const std::string snapshot = box.Path("snapshot.png");
  auto viewer = StartListening({"-updates", "3", "-snapshot", snapshot});
  const std::string port = PortOf("Daemon");
  ASSERT_FALSE(port.empty()) << Describe(*viewer);
  EXPECT_NE(e2e::Slurp(Log()).find("In listening mode - staring daemons\r\n"), std::string::npos);

  // A caller that hangs up at once starts nothing, and the daemon goes on.
  std::string error;
  const int quitter = platform::ConnectTcp("127.0.0.1", std::stoi(port), 5000, &error);
  ASSERT_GE(quitter, 0) << error;
  ::close(quitter);
  ASSERT_TRUE(WaitForText(Log(), "ended before the server spoke")) << Describe(*viewer);

  const pid_t server = Call(port, "server", {"--frames", "3"});
  ASSERT_EQ(WaitFor(server), 0) << e2e::Slurp(box.Path("server.out")) << Describe(*viewer);
  ASSERT_TRUE(WaitForText(Log(), "Deregistered connection from app")) << Describe(*viewer);
  const QImage expected = Picture(box.Path("server.png"));
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(Picture(snapshot), expected) << "the session's snapshot shows the server's screen";
  EXPECT_EQ(Count(e2e::Slurp(Log()), "Daemon accepted a connection from 127.0.0.1:"), 2u);
  EXPECT_EQ(Count(e2e::Slurp(Log()), "Registered connection with app"), 1u);

  // The session is over; the program still listens.
  EXPECT_EQ(::waitpid(viewer->Pid(), nullptr, WNOHANG), 0) << Describe(*viewer);
  viewer->Kill(SIGTERM);
}

TEST_F(ListenProgramTest, TwoReverseConnectionsAtOnceRunSideBySide) {
  auto viewer = StartListening({"-updates", "6"});
  const std::string port = PortOf("Daemon");
  ASSERT_FALSE(port.empty()) << Describe(*viewer);
  // The slow one is still running when the quick one has ended.
  const pid_t quick = Call(port, "quick", {"--fps", "10"});
  const pid_t slow = Call(port, "slow", {"--fps", "2"});
  EXPECT_EQ(WaitFor(quick), 0) << e2e::Slurp(box.Path("quick.out"));
  EXPECT_EQ(WaitFor(slow), 0) << e2e::Slurp(box.Path("slow.out"));
  ASSERT_TRUE(WaitForText(Log(), "Deregistered connection from app", 2)) << Describe(*viewer);
  const std::string log = e2e::Slurp(Log());
  EXPECT_TRUE(
      InOrder(log, {"Registered connection with app", "Registered connection with app",
                    "Deregistered connection from app", "Deregistered connection from app"}))
      << log;
  for (const char* name : {"quick", "slow"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(e2e::Slurp(box.Path(std::string(name) + ".stats")).find("updates="),
              std::string::npos);
  }
  // Both are gone and the daemon takes a third.
  const pid_t third = Call(port, "third");
  EXPECT_EQ(WaitFor(third), 0) << e2e::Slurp(box.Path("third.out"));
  EXPECT_TRUE(WaitForText(Log(), "Deregistered connection from app", 3)) << Describe(*viewer);
  EXPECT_EQ(::waitpid(viewer->Pid(), nullptr, WNOHANG), 0) << Describe(*viewer);
  viewer->Kill(SIGTERM);
}

TEST_F(ListenProgramTest, TakenPortEndsTheProgramWithOneAndSaysWhy) {
  std::string error;
  const int taken = platform::ListenTcp(0, true, &error);
  ASSERT_GE(taken, 0) << error;
  {
    QSettings store(QString::fromStdString(box.Path("config") + "/registry.ini"),
                    QSettings::IniFormat);
    store.setValue("Software/Halvora/daemonport", QString::number(platform::BoundPort(taken)));
  }
  const Finished f = RunToEnd(box, {"-listen"}, box.Env());
  ::close(taken);
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("Error creating listening daemon:\n\r(Error binding Daemon socket)\n\r"
                       "Perhaps another VADovaded is already running?"),
            std::string::npos)
      << f.err;
}

// ---- the flash on an X server -------------------------------------------------------------

testsupport::XwdImage Screenshot(const std::string& display) {
  QProcess xwd;
  xwd.start(QStandardPaths::findExecutable("xwd"),
            {"-root", "-silent", "-display", QString::fromStdString(display)});
  testsupport::XwdImage image;
  if (xwd.waitForFinished(20000)) image.Parse(xwd.readAllStandardOutput());
  return image;
}

TEST_F(ListenProgramTest, FlashOnAnXServerFramesTheScreenWithTheTextInItsColour) {
  if (QStandardPaths::findExecutable("xwd").isEmpty()) GTEST_SKIP() << "xwd is not installed";
  XScreen screen(24, {"-wr"});
  if (screen.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto viewer = StartListening({}, {{"DISPLAY", screen.Display()}, {"QT_QPA_PLATFORM", "xcb"}});
  const std::string port = PortOf("Flasher");
  ASSERT_FALSE(port.empty()) << Describe(*viewer);

  std::string error;
  const int fd = platform::ConnectTcp("127.0.0.1", std::stoi(port), 5000, &error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(::send(fd, "Bob", 3, MSG_NOSIGNAL), 3);
  ::close(fd);
  ASSERT_TRUE(WaitForText(Log(), "Flash for 'Bob'\r\n")) << Describe(*viewer);

  // 800 x 600: bands of 80 rows, sides of 80 columns; the root window is white.
  testsupport::XwdImage shot;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  do shot = Screenshot(screen.Display());
  while ((shot.width == 0 || shot.At(4, 4) != 0) && Clock::now() < deadline);
  ASSERT_EQ(shot.width, 800u);
  if (const char* keep = std::getenv("HALVORA_KEEP_SCREENSHOT"))
    testsupport::ToImage(shot).save(keep);
  EXPECT_EQ(shot.At(4, 4), 0u) << "top band";
  EXPECT_EQ(shot.At(400, 595), 0u) << "bottom band";
  EXPECT_EQ(shot.At(40, 300), 0u) << "left band";
  EXPECT_EQ(shot.At(760, 300), 0u) << "right band";
  EXPECT_EQ(shot.At(400, 300), 0xFFFFFFu) << "the screen shows through the middle";
  EXPECT_EQ(shot.At(85, 85), 0xFFFFFFu) << "just inside the frame";
  int textPixels = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 800; ++x)
      if (shot.At(x, y) == 0x299429u) ++textPixels;
  EXPECT_GT(textPixels, 100) << "\"Bob\" in red 41, green 148, blue 41";

  // After its second the screen is as it was.
  testsupport::XwdImage after;
  const auto gone = Clock::now() + std::chrono::seconds(20);
  do after = Screenshot(screen.Display());
  while ((after.width == 0 || after.At(4, 4) == 0) && Clock::now() < gone);
  EXPECT_EQ(after.At(4, 4), 0xFFFFFFu);
  viewer->Kill(SIGTERM);
}

// ---- the tray icon on an X server with a real tray ----------------------------------------

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// True when the tray's panel is on the X server and, when a window class is named, a window
// of that class sits inside it.
bool PanelHolds(const std::string& display, const QString& windowClass = {}) {
  QProcess tree;
  tree.start(QStandardPaths::findExecutable("xwininfo"),
             {"-root", "-tree", "-display", QString::fromStdString(display)});
  if (!tree.waitForFinished(20000)) return false;
  const QStringList lines = QString::fromLocal8Bit(tree.readAllStandardOutput()).split('\n');
  const auto indent = [](const QString& line) {
    int n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
  };
  for (int i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains("(\"panel\" \"trayer\")")) continue;
    if (windowClass.isEmpty()) return true;
    for (int j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j)
      if (lines[j].contains(windowClass)) return true;
  }
  return false;
}

bool IconInTray(const std::string& display) {
  return PanelHolds(display, "(\"halvora\" \"halvora\")");
}

// A tray (trayer, a small panel) on the X server, there once its panel is; stopped when the
// object goes.
class Tray {
 public:
  explicit Tray(const std::string& display) {
    process_.setProcessEnvironment([&display] {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("DISPLAY", QString::fromStdString(display));
      return env;
    }());
    process_.start(QStandardPaths::findExecutable("trayer"),
                   {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                    "--height", "32"});
    process_.waitForStarted(10000);
    WaitUntil([&display] { return PanelHolds(display); }, std::chrono::seconds(20));
  }
  ~Tray() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
  QProcess process_;
};

// The check runs every two seconds here instead of fifteen. Qt puts the icon into a new X11
// tray by itself; the check must see the restart even so, also when the tray went and came
// back between two checks, and must leave the icon alone while the tray stays. A tray of the
// other kind, the StatusNotifier watcher on the session bus, is seen starting as well.
TEST_F(ListenProgramTest, TrayIconComesBackWhenTheTrayRestartsBetweenTwoChecks) {
  if (QStandardPaths::findExecutable("trayer").isEmpty() ||
      QStandardPaths::findExecutable("xwininfo").isEmpty())
    GTEST_SKIP() << "trayer or xwininfo is not installed";
  XScreen screen(24);
  if (screen.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
  testsupport::PrivateBus bus;
  auto tray = std::make_unique<Tray>(screen.Display());
  auto viewer = StartListening({"-loglevel", "8"},
                               {{"DISPLAY", screen.Display()},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"HALVORA_TRAY_CHECK_MS", "2000"},
                                {"DBUS_SESSION_BUS_ADDRESS", bus.Address().toStdString()}});
  ASSERT_FALSE(PortOf("Daemon").empty()) << Describe(*viewer);
  const auto inTray = [&screen] { return IconInTray(screen.Display()); };
  ASSERT_TRUE(WaitUntil(inTray, std::chrono::seconds(30))) << Describe(*viewer);
  EXPECT_NE(e2e::Slurp(Log()).find("Adding tray icon\r\n"), std::string::npos);

  const std::string check = "Checking tray icon\r\n";
  const std::string reinstall = "Tray icon not there - reinstalling\r\n";
  ASSERT_TRUE(WaitForText(Log(), check, 2)) << Describe(*viewer);
  EXPECT_EQ(Count(e2e::Slurp(Log()), reinstall), 0u) << "the tray has not moved";

  // Restarted right after a check, the tray is back long before the next one.
  const size_t checks = Count(e2e::Slurp(Log()), check);
  ASSERT_TRUE(WaitForText(Log(), check, checks + 1)) << Describe(*viewer);
  tray.reset();
  tray = std::make_unique<Tray>(screen.Display());
  EXPECT_TRUE(WaitForText(Log(), reinstall, 1, std::chrono::seconds(30))) << Describe(*viewer);
  EXPECT_TRUE(WaitUntil(inTray, std::chrono::seconds(30))) << Describe(*viewer);

  if (bus.Address().isEmpty()) GTEST_SKIP() << "no session bus: " << bus.Errors().toStdString();
  EnsureQtApp();
  QDBusConnection watcher = QDBusConnection::connectToBus(bus.Address(), "halvora-tray-watcher");
  ASSERT_TRUE(watcher.registerService("org.kde.StatusNotifierWatcher"));
  EXPECT_TRUE(WaitForText(Log(), reinstall, 2, std::chrono::seconds(30))) << Describe(*viewer);
  QDBusConnection::disconnectFromBus("halvora-tray-watcher");
  viewer->Kill(SIGTERM);
}

}  // namespace
