#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <string>

#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "display/snapshot.h"
#include "display/viewer_widget.h"
#include "session/client_connection.h"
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

// The same with a lossy rectangle on a larger screen, tinted or not as HALVORA_XVFB_LOSSY says
// ("tint" or "plain"); the framebuffer goes to HALVORA_XVFB_SNAPSHOT for the test to compare.
constexpr int kLossyWidth = 240, kLossyHeight = 160;
constexpr int kLossyX = 16, kLossyY = 96, kLossyW = 64, kLossyH = 48;

TEST(ViewerXvfb, DISABLED_LossyWindowForScreenshot) {
  const char* mode = std::getenv("HALVORA_XVFB_LOSSY");
  const char* snapshot = std::getenv("HALVORA_XVFB_SNAPSHOT");
  if (!mode || !snapshot) GTEST_SKIP() << "runs inside the Xvfb screenshot test";
  QRDOptions options;
  options.showLossy = std::string(mode) == "tint";
  displaytest::QtSession s(options);
  rfbtest::HandshakeScript script;
  script.version = "RFB 004.001\n";
  script.width = kLossyWidth;
  script.height = kLossyHeight;
  s.Start(script);
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(displaytest::PumpUntil([&] { return w.isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const quarlin_test::Image cells =
      quarlin_test::make_image(quarlin_test::Content::screen, kLossyW, kLossyH, 32, 3);
  const quarlin_test::Encoded colorcell = quarlin_test::encode(0x1, cells);
  ASSERT_EQ(colorcell.result, 0);
  rfbtest::WireBuilder update;
  update.UpdateHeader(2).RectHeader(0, 0, kLossyWidth, kLossyHeight, 0);
  for (int y = 0; y < kLossyHeight; ++y)
    for (int x = 0; x < kLossyWidth; ++x) update.Pixel(PatternPixel(x, y), 4);
  update.RectHeader(kLossyX, kLossyY, kLossyW, kLossyH, 9)
      .U32(0)
      .U16(0)
      .U16(0)
      .Bytes(colorcell.stream);
  ASSERT_EQ(s.SendUpdateAndWaitForRequest(update).type, 3);
  displaytest::PumpUntil([] { return false; }, 300);
  ASSERT_TRUE(w.LossyBadgeShown());
  ASSERT_TRUE(
      WriteSnapshot(s.Session().GetFramebuffer(), s.Session().BitmapLock(), std::string(snapshot)));
  const QPoint origin = w.viewport()->mapToGlobal(QPoint(0, 0));
  std::printf("READY %d %d\n", origin.x(), origin.y());
  std::fflush(stdout);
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

// The child's window on a fresh X server and the X server's picture of the whole screen.
struct Screenshot {
  XwdImage image;
  int originX = 0, originY = 0;
};

void TakeScreenshot(const std::string& childTest,
                    const std::vector<std::pair<QString, QString>>& environment, Screenshot* shot) {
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
  for (const auto& [name, value] : environment) env.insert(name, value);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QStringLiteral("/proc/self/exe"),
              {"--gtest_also_run_disabled_tests",
               QString::fromStdString("--gtest_filter=ViewerXvfb." + childTest)});
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray out;
  while (!out.contains("READY") && child.state() == QProcess::Running) {
    if (!child.waitForReadyRead(120000)) break;
    out += child.readAllStandardOutput();
  }
  const int at = out.indexOf("READY");
  ASSERT_GE(at, 0) << out.toStdString() << child.readAllStandardError().toStdString();
  ASSERT_EQ(std::sscanf(out.constData() + at, "READY %d %d", &shot->originX, &shot->originY), 2);

  QProcess dump;
  dump.start(xwd, {"-root", "-silent", "-display", QString::fromStdString(server.Display())});
  ASSERT_TRUE(dump.waitForFinished(30000));
  const QByteArray picture = dump.readAllStandardOutput();
  ASSERT_TRUE(shot->image.Parse(picture))
      << "unexpected xwd output of " << picture.size()
      << " bytes: " << dump.readAllStandardError().toStdString();

  child.closeWriteChannel();
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

TEST(ViewerXvfb, RealWindowOnAnXServerShowsTheFramebufferPixels) {
  Screenshot shot;
  TakeScreenshot("DISABLED_WindowForScreenshot", {}, &shot);
  if (HasFatalFailure() || IsSkipped()) return;
  const XwdImage& image = shot.image;
  const int originX = shot.originX, originY = shot.originY;
  ASSERT_LE(originX + kWidth, static_cast<int>(image.width));
  ASSERT_LE(originY + kHeight, static_cast<int>(image.height));

  // Nothing lossy: no badge and no tint anywhere.
  int differences = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (image.At(originX + x, originY + y) != PatternPixel(x, y) && ++differences <= 5)
        ADD_FAILURE() << "screen pixel (" << x << "," << y << ") is " << std::hex
                      << image.At(originX + x, originY + y) << ", framebuffer "
                      << PatternPixel(x, y);
  EXPECT_EQ(differences, 0);
}

// The lossy rectangle tinted or not, and the badge in the top-right corner either way; the
// rest of the window shows the framebuffer unchanged.
TEST(ViewerXvfb, LossyAreaIsTintedOnlyWhenAskedAndTheBadgeShows) {
  for (const char* mode : {"tint", "plain"}) {
    SCOPED_TRACE(mode);
    const std::string snapshot = ::testing::TempDir() + "xvfb-lossy-" + mode + ".png";
    Screenshot shot;
    TakeScreenshot(
        "DISABLED_LossyWindowForScreenshot",
        {{"HALVORA_XVFB_LOSSY", mode}, {"HALVORA_XVFB_SNAPSHOT", QString::fromStdString(snapshot)}},
        &shot);
    if (HasFatalFailure() || IsSkipped()) return;
    const QImage framebuffer = QImage(QString::fromStdString(snapshot));
    std::remove(snapshot.c_str());
    ASSERT_EQ(framebuffer.size(), QSize(kLossyWidth, kLossyHeight));
    ASSERT_LE(shot.originX + kLossyWidth, static_cast<int>(shot.image.width));
    ASSERT_LE(shot.originY + kLossyHeight, static_cast<int>(shot.image.height));
    auto differs = [&](int x, int y) {
      return shot.image.At(shot.originX + x, shot.originY + y) !=
             (framebuffer.pixel(x, y) & 0xFFFFFFu);
    };
    const QRect lossy(kLossyX, kLossyY, kLossyW, kLossyH);
    // The badge's corner: the top right, clear of the lossy rectangle and of the centre.
    const QRect corner(kLossyWidth / 2 + 20, 0, kLossyWidth / 2 - 20, 40);
    int tinted = 0, changedElsewhere = 0, badgePixels = 0;
    for (int y = 0; y < kLossyHeight; ++y)
      for (int x = 0; x < kLossyWidth; ++x) {
        const bool d = differs(x, y);
        if (lossy.contains(x, y))
          tinted += d;
        else if (corner.contains(x, y))
          badgePixels += d;
        else
          changedElsewhere += d;
      }
    EXPECT_EQ(changedElsewhere, 0) << "pixels changed outside the lossy area and the badge";
    EXPECT_GT(badgePixels, 200) << "no badge in the top-right corner";
    EXPECT_FALSE(differs(kLossyWidth / 2, kLossyHeight / 2)) << "the centre is covered";
    if (std::string(mode) == "tint")
      EXPECT_EQ(tinted, kLossyW * kLossyH) << "every lossy pixel is tinted";
    else
      EXPECT_EQ(tinted, 0) << "without the tint the lossy pixels show as they are";
  }
}

}  // namespace
