#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <string>

#include "app/flash_layout.h"
#include "app/flasher.h"
#include "app_fixture.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "platform/tcp.h"
#include "support/event_pump.h"

// The flasher as a user meets it: real connections on loopback send it messages, and the
// flash windows it puts up are painted and inspected.

namespace {

class FlasherTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    savedLevel_ = viewerLog.Verbosity();
    viewerLog.SetVerbosity(4);
  }
  void TearDown() override {
    viewerLog.SetVerbosity(savedLevel_);
    AppTest::TearDown();
  }

  // A connection to the flasher that sends the bytes (none: sends nothing) and stays open.
  static int Connect(const Flasher& flasher, const std::string& bytes) {
    std::string error;
    const int fd = platform::ConnectTcp("127.0.0.1", flasher.Port(), 5000, &error);
    EXPECT_GE(fd, 0) << error;
    if (fd >= 0 && !bytes.empty()) {
      EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
    }
    return fd;
  }

  // The text of the flash that comes next; fails the test when none comes.
  static QString NextFlash(Flasher& flasher) {
    QSignalSpy flashed(&flasher, &Flasher::Flashed);
    EXPECT_TRUE(flashed.wait(10000)) << "no flash";
    return flashed.isEmpty() ? QString("(none)") : flashed.first().first().toString();
  }

 private:
  int savedLevel_ = 0;
};

TEST_F(FlasherTest, MessagesOfEveryLengthFlashTheirFirst250Bytes) {
  Flasher flasher(0, true);
  struct Case {
    const char* name;
    std::string sent;
    std::string shown;
  };
  const std::string long400(400, 'x');
  const Case cases[] = {
      {"nothing, then the close", "", ""},
      {"one byte", "Q", "Q"},
      {"250 bytes", std::string(250, 'y'), std::string(250, 'y')},
      {"400 bytes", long400, long400.substr(0, 250)},
      {"a NUL inside", std::string("Bob\0trailing", 12), "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debugger.clear();
    const int fd = Connect(flasher, c.sent);
    if (c.sent.empty()) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(NextFlash(flasher).toStdString(), c.shown);
    EXPECT_NE(debugger.find("Flash for '" + c.shown + "'\r\n"), std::string::npos) << debugger;
    // The flasher has closed its side (with a reset when it left bytes unread).
    char c1;
    EXPECT_LE(::recv(fd, &c1, 1, 0), 0);
    ::close(fd);
  }
}

TEST_F(FlasherTest, SilentPeerIsGivenUpWhileTheUiKeepsRunning) {
  Flasher flasher(0, true);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  const int fd = Connect(flasher, "");
  EXPECT_EQ(NextFlash(flasher), "");
  // The wait took the two-second limit; a UI thread blocked on the receive would have
  // fired the timer once at most.
  EXPECT_GE(ticks, 20);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the flasher closed the connection";
  ::close(fd);
}

TEST_F(FlasherTest, FlashFramesEveryScreenWithBlackBandsAndTheColouredTextForASecond) {
  Flasher flasher(0, true);
  const int fd = Connect(flasher, "Bob");
  EXPECT_EQ(NextFlash(flasher), "Bob");
  ::close(fd);
  const std::vector<QWidget*> overlays = flasher.Overlays();
  ASSERT_EQ(overlays.size(), QGuiApplication::screens().size());
  QWidget* overlay = overlays.front();
  const QRect screen = QGuiApplication::screens().front()->geometry();
  EXPECT_EQ(overlay->geometry(), screen);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::FramelessWindowHint));

  const FlashLayout l = ComputeFlashLayout(screen.width(), screen.height());
  // Only the bands belong to the window; the screen shows through the middle.
  EXPECT_TRUE(overlay->mask().contains(QPoint(1, 1)));
  EXPECT_TRUE(overlay->mask().contains(QPoint(l.side - 1, screen.height() / 2)));
  EXPECT_TRUE(overlay->mask().contains(QPoint(screen.width() - 1, screen.height() - 1)));
  EXPECT_FALSE(overlay->mask().contains(QPoint(l.side + 1, screen.height() / 2)));
  EXPECT_FALSE(overlay->mask().contains(QPoint(screen.width() / 2, l.band + 1)));

  const QImage picture = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(picture.pixel(2, l.band - 2), qRgb(0, 0, 0));
  EXPECT_EQ(picture.pixel(screen.width() - 2, screen.height() - 2), qRgb(0, 0, 0));
  EXPECT_EQ(picture.pixel(l.side / 2, screen.height() / 2), qRgb(0, 0, 0));
  int textPixels = 0;
  for (int y = 0; y < l.band; ++y)
    for (int x = 0; x < screen.width(); ++x)
      if (picture.pixel(x, y) == qRgb(41, 148, 41)) ++textPixels;
  EXPECT_GT(textPixels, 100) << "the text in its colour in the top band";

  // Gone after its second.
  EXPECT_TRUE(testsupport::PumpUntil([&] { return flasher.Overlays().empty(); }, 10000));
}

TEST_F(FlasherTest, PortTakenIsABindingFailure) {
  std::string error;
  const int taken = platform::ListenTcp(0, true, &error);
  ASSERT_GE(taken, 0) << error;
  try {
    Flasher flasher(platform::BoundPort(taken), true);
    ADD_FAILURE() << "the flasher listened on a port that was taken";
  } catch (const WarningException& e) {
    EXPECT_EQ(e.Text(), "Error binding Flasher socket");
  }
  ::close(taken);
}

}  // namespace
