#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <string>

#include "display/viewer_widget.h"
#include "support/xwd_image.h"
#include "qt_session.h"

// A screenshot of the real window: an X server (Xvfb) started by the test, the viewer in a
// child process on Qt's X11 platform showing a known framebuffer, and the X server's own
// picture of the screen taken with xwd and compared pixel by pixel.

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

uint32_t PatternPixel(int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x * 4), g = static_cast<uint32_t>(y * 5);
  const uint32_t b = static_cast<uint32_t>((x ^ y) * 3) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

// ---- the child: the viewer on the X server -------------------------------------------------

// Not a test of its own: the screenshot test runs it in a child process on the X server.
TEST(ViewerXvfb, DISABLED_WindowForScreenshot) {
  if (!std::getenv("HALVORA_XVFB_CHILD")) GTEST_SKIP() << "runs inside the Xvfb screenshot test";
  displaytest::QtSession s;
  rfbtest::HandshakeScript script;
  script.version = "RFB 004.001\n";
  script.width = kWidth;
  script.height = kHeight;
  s.Start(script);
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(displaytest::PumpUntil([&] { return w.isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  rfbtest::WireBuilder update;
  update.UpdateHeader(1).RectHeader(0, 0, kWidth, kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) update.Pixel(PatternPixel(x, y), 4);
  const rfbtest::ClientMessage next = s.SendUpdateAndWaitForRequest(update);
  ASSERT_EQ(next.type, 3);
  displaytest::PumpUntil([] { return false; }, 300);
  const QPoint origin = w.viewport()->mapToGlobal(QPoint(0, 0));
  std::printf("READY %d %d\n", origin.x(), origin.y());
  std::fflush(stdout);
  // Stays on screen until the test has taken its picture and closes our input.
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
}

// ---- the test ------------------------------------------------------------------------------

// An X server on a display number of its own choosing.
class Xvfb {
 public:
  bool Start(const std::string& binary) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string fdText = std::to_string(fds[1]);
    std::vector<std::string> args{binary, "-displayfd", fdText,      "-screen",
                                  "0",    "800x600x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return false;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    display_ = ":" + number;
    return !number.empty();
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

using testsupport::XwdImage;

TEST(ViewerXvfb, RealWindowOnAnXServerShowsTheFramebufferPixels) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  const QString xwd = QStandardPaths::findExecutable("xwd");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  if (xwd.isEmpty()) GTEST_SKIP() << "xwd (x11-apps) is not installed";
  Xvfb server;
  ASSERT_TRUE(server.Start(xvfb.toStdString())) << "Xvfb did not start";

  QProcess child;
  // A failed check must not leave the viewer running on the X server.
  struct Stop {
    QProcess& p;
    ~Stop() {
      if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
      }
    }
  } stop{child};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(server.Display()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("HALVORA_XVFB_CHILD", "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QStringLiteral("/proc/self/exe"),
              {"--gtest_also_run_disabled_tests",
               "--gtest_filter=ViewerXvfb.DISABLED_WindowForScreenshot"});
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray out;
  while (!out.contains("READY") && child.state() == QProcess::Running) {
    if (!child.waitForReadyRead(120000)) break;
    out += child.readAllStandardOutput();
  }
  const int at = out.indexOf("READY");
  ASSERT_GE(at, 0) << out.toStdString() << child.readAllStandardError().toStdString();
  int originX = 0, originY = 0;
  ASSERT_EQ(std::sscanf(out.constData() + at, "READY %d %d", &originX, &originY), 2);

  QProcess dump;
  dump.start(xwd, {"-root", "-silent", "-display", QString::fromStdString(server.Display())});
  ASSERT_TRUE(dump.waitForFinished(30000));
  XwdImage image;
  const QByteArray picture = dump.readAllStandardOutput();
  ASSERT_TRUE(image.Parse(picture)) << "unexpected xwd output of " << picture.size()
                                    << " bytes: " << dump.readAllStandardError().toStdString();
  ASSERT_LE(originX + kWidth, static_cast<int>(image.width));
  ASSERT_LE(originY + kHeight, static_cast<int>(image.height));

  int differences = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (image.At(originX + x, originY + y) != PatternPixel(x, y) && ++differences <= 5)
        ADD_FAILURE() << "screen pixel (" << x << "," << y << ") is " << std::hex
                      << image.At(originX + x, originY + y) << ", framebuffer "
                      << PatternPixel(x, y);
  EXPECT_EQ(differences, 0);

  child.closeWriteChannel();
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

}  // namespace
