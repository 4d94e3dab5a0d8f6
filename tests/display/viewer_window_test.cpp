/*
 * Drives the Qt viewer window through QtSession, which plays the server from a handshake Script
 * and hands the test each message the client sends. A test starts a session, pumps the event loop
 * with PumpUntil until the window is shown or full screen, then acts through QTest or the widget's
 * scroll API. It checks client messages (type 3 update requests, 4 key events, 5 pointer events),
 * the widget's geometry, or pixels grabbed from the screen. Updates are built with WireBuilder.
 * SendUpdateAndWaitForRequest returns the next client message, so a type 3 reply shows the update
 * was handled.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "display/framebuffer_image.h"
#include "display/viewer_widget.h"
#include "display/viewer_window_qt.h"
#include "qt_session.h"
#include "session/client_connection.h"

namespace {

using displaytest::PumpUntil;
using displaytest::QtSession;

// A server that does not ask for the codec benchmark, so that sessions come up at once.
rfbtest::HandshakeScript Script(uint16_t width, uint16_t height,
                                const PixelFormat& format = pixel_formats::k32Bit) {
  rfbtest::HandshakeScript s;
  s.version = "RFB 004.001\n";
  s.width = width;
  s.height = height;
  s.format = format;
  s.desktopName = "render node 7";
  return s;
}

QRDOptions Scaled(int num, int den) {
  QRDOptions o;
  // A factor of 1/1 (or any num equal to den) leaves scaling off; Scaled(2, 1) shows each
  // framebuffer pixel as 2 x 2.
  o.scaling = num != den;
  o.scaleNum = num;
  o.scaleDen = den;
  return o;
}

void Activate(ViewerWidget& w) {
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  // Tests that send input call this first so the key and mouse events reach the focused window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// What the window shows on the screen, grabbed from the platform.
QImage OnScreen(ViewerWidget& w) {
  // The pixels come from the platform's picture of the window, not the widget's own rendering, so
  // they show what was actually painted. RGB32 lets callers mask pixel() with 0xFFFFFF.
  return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

struct PointerSeen {
  int mask, x, y;
  bool operator==(const PointerSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PointerSeen& p) {
  return os << "mask " << p.mask << " at " << p.x << "," << p.y;
}
PointerSeen AsPointer(const rfbtest::ClientMessage& m) {
  EXPECT_EQ(m.type, 5);
  // Pointer event layout: byte 1 is the button mask, then big-endian x at offset 2 and y at offset
  // 4.
  return {m.bytes.at(1), m.U16At(2), m.U16At(4)};
}

TEST(ViewerWindow, TitleIsTheDesktopNameAndASmallFramebufferGetsAFittedWindow) {
  QtSession s;
  s.Start(Script(320, 200));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("render node 7"));
  EXPECT_FALSE(w.isFullScreen());
  // 320 x 200 fits the screen, so the window takes exactly the framebuffer size and needs no
  // scroll bars.
  EXPECT_EQ(w.size(), QSize(320, 200));
  EXPECT_FALSE(w.horizontalScrollBar()->isVisible());
  const QRect work = w.screen()->availableGeometry();
  // The frame is unknown until the window is first shown, so the centring may be off by it.
  EXPECT_NEAR(w.frameGeometry().center().x(), work.center().x(), 4);
}

TEST(ViewerWindow, FramebufferLargerThanTheScreenIsShownFullScreen) {
  displaytest::EnsureApplication();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  QtSession s;
  s.Start(
      Script(static_cast<uint16_t>(screen.width() + 100), static_cast<uint16_t>(screen.height())));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isFullScreen(); }));
  // The resize to the screen size may follow the switch to full screen late; the wait is capped at
  // 1000 ms, and the next line does the checking.
  PumpUntil([&] { return w.size() == screen; }, 1000);
  EXPECT_EQ(w.size(), screen);
  EXPECT_FALSE(w.horizontalScrollBar()->isVisible());
  // There are no visible scroll bars, yet the widget's own scroll model still spans the whole
  // framebuffer width.
  EXPECT_EQ(w.Scroll().h.maximum, screen.width() + 100);
}

TEST(ViewerWindow, KeyPressReachesTheServerAsKeyEvents) {
  QtSession s;
  s.Start(Script(64, 48));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  QTest::keyClick(&w, Qt::Key_A);
  QTest::keyClick(&w, Qt::Key_F5);
  // Each click gives a press (down flag 1) and then a release (0) of the same keysym. Key_A comes
  // first and Key_F5 second.
  const uint32_t expected[][2] = {{1, 0x61}, {0, 0x61}, {1, 0xFFC2}, {0, 0xFFC2}};
  for (const auto& e : expected) {
    const rfbtest::ClientMessage m = s.NextMessage();
    ASSERT_EQ(m.type, 4);
    // Key event layout: byte 1 is the down flag and the keysym is a U32 at offset 4.
    EXPECT_EQ(m.bytes.at(1), e[0]);
    EXPECT_EQ(m.U32At(4), e[1]);
  }
}

TEST(ViewerWindow, ViewOnlySendsNoInput) {
  QRDOptions o;
  o.viewOnly = true;
  QtSession s(o);
  s.Start(Script(64, 48));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  Activate(w);
  QTest::keyClick(&w, Qt::Key_A);
  QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  // Neither the key nor the click may produce any message within 150 ms.
  EXPECT_TRUE(s.SilentFor(150));
}

TEST(ViewerWindow, ClickAtAScaledScrolledPointReachesTheServerInFramebufferPixels) {
  displaytest::EnsureApplication();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  // Shown twice as large, the framebuffer does not fit: full screen, scrolled by hand.
  QtSession s(Scaled(2, 1));
  // At twice the size, this is the screen plus 200 by 100 view pixels, so the window goes full
  // screen with room to scroll.
  s.Start(Script(static_cast<uint16_t>(screen.width() / 2 + 100),
                 static_cast<uint16_t>(screen.height() / 2 + 50)));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isFullScreen() && w.size() == screen; }));
  Activate(w);
  ASSERT_TRUE(w.ScrollView(101, 51));
  EXPECT_EQ(w.Scroll().h.position, 101);
  QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, QPoint(31, 41));
  std::vector<PointerSeen> seen;
  // Other client messages, such as update requests, may arrive in between, so only pointer events
  // are collected.
  while (seen.size() < 2) {
    const rfbtest::ClientMessage m = s.NextMessage();
    if (m.type == 5) seen.push_back(AsPointer(m));
  }
  // ((31 + 101) / 2, (41 + 51) / 2): the press, then the release at the same place.
  EXPECT_EQ(seen[0], (PointerSeen{1, 66, 46}));
  EXPECT_EQ(seen[1], (PointerSeen{0, 66, 46}));
}

TEST(ViewerWindow, WheelAndRightButtonAtHalfSize) {
  QtSession s(Scaled(1, 2));
  s.Start(Script(320, 200));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  Activate(w);
  // Half of 320 x 200.
  EXPECT_EQ(w.size(), QSize(160, 100));
  QTest::mousePress(w.viewport(), Qt::RightButton, {}, QPoint(10, 20));
  QTest::mouseRelease(w.viewport(), Qt::RightButton, {}, QPoint(10, 20));
  // An angle delta of +120 is one wheel notch up, reported at view point (7,9).
  QWheelEvent wheel(QPointF(7, 9), w.viewport()->mapToGlobal(QPointF(7, 9)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w.viewport(), &wheel);
  std::vector<PointerSeen> seen;
  while (seen.size() < 4) {
    const rfbtest::ClientMessage m = s.NextMessage();
    if (m.type == 5) seen.push_back(AsPointer(m));
  }
  // Each view point is doubled into framebuffer pixels: the right button (mask 4) at (10,20)
  // becomes (20,40), and the wheel (mask 8) at (7,9) becomes (14,18). Each press is followed by a
  // release with mask 0.
  EXPECT_EQ(seen, (std::vector<PointerSeen>{{4, 20, 40}, {0, 20, 40}, {8, 14, 18}, {0, 14, 18}}));
}

TEST(ViewerWindow, WindowSmallerThanItsFramebufferScrollsWithItsScrollBars) {
  QtSession s;
  s.Start(Script(320, 200));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  Activate(w);
  // A 200 x 150 window is smaller than the 320 x 200 framebuffer on both axes, so both scroll bars
  // appear.
  w.setFixedSize(200, 150);
  ASSERT_TRUE(PumpUntil([&] { return w.horizontalScrollBar()->isVisible(); }));
  EXPECT_TRUE(w.verticalScrollBar()->isVisible());
  const int page = w.Scroll().h.page;
  EXPECT_EQ(page, w.viewport()->width());
  // A page step moves a quarter of the page; a line step two pixels.
  w.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  w.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(w.Scroll().h.position, page / 4);
  EXPECT_EQ(w.Scroll().v.position, 2);
  EXPECT_EQ(w.horizontalScrollBar()->value(), page / 4);
  QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  const rfbtest::ClientMessage m = s.NextMessage();
  // Unscaled, the click at (10,10) adds the scroll offsets: x 10 + page/4, and y 10 + 2 = 12.
  EXPECT_EQ(AsPointer(m), (PointerSeen{1, 10 + page / 4, 12}));
  // Large enough again: no scroll bars, and the view goes back to the origin.
  w.setFixedSize(320, 200);
  ASSERT_TRUE(PumpUntil([&] { return !w.horizontalScrollBar()->isVisible(); }));
  EXPECT_EQ(w.Scroll().h.position, 0);
  EXPECT_EQ(w.Scroll().v.position, 0);
}

// A screen of one grey with a colour-cell rectangle (lossy) at the given place.
rfbtest::WireBuilder ScreenWithLossyArea(int width, int height, int x, int y, int w, int h) {
  const quarlin_test::Encoded cells = quarlin_test::encode(
      0x1, quarlin_test::make_image(quarlin_test::Content::screen, w, h, 32, 2));
  EXPECT_EQ(cells.result, 0);
  rfbtest::WireBuilder update;
  update.UpdateHeader(2)
      .RectHeader(0, 0, uint16_t(width), uint16_t(height), 0)
      .Pixels(0x00808080, 4, size_t(width) * size_t(height))
      .RectHeader(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), 9)
      .U32(0)
      .U16(0)
      .U16(0)
      .Bytes(cells.stream);
  return update;
}

TEST(ViewerWindow, LossyBadgeShowsWhileLossyPixelsAreInViewAtOneSizeWhateverTheScale) {
  QSize unscaled;
  {
    QtSession s;
    s.Start(Script(320, 200));
    ViewerWidget& w = s.Widget();
    ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
    Activate(w);
    EXPECT_FALSE(w.LossyBadgeShown());
    // The lossy area sits in the bottom-left corner, rows 160 to 199.
    ASSERT_EQ(s.SendUpdateAndWaitForRequest(ScreenWithLossyArea(320, 200, 0, 160, 40, 40)).type, 3);
    EXPECT_TRUE(w.LossyBadgeShown());
    const QWidget* badge = w.findChild<QWidget*>("lossyBadge");
    ASSERT_NE(badge, nullptr);
    unscaled = badge->size();
    const QRect view = w.viewport()->geometry();
    EXPECT_LE(badge->geometry().right(), view.right());
    // The badge must lie in the top-right quarter of the viewport.
    EXPECT_GE(badge->geometry().left(), view.center().x()) << "the badge keeps to a corner";
    EXPECT_LE(badge->geometry().bottom(), view.center().y());

    // Scrolled away from the lossy area, the badge goes; back to it, it comes again.
    w.setFixedSize(200, 120);
    ASSERT_TRUE(PumpUntil([&] { return w.verticalScrollBar()->isVisible(); }));
    PumpUntil([&] { return !w.LossyBadgeShown(); }, 1000);
    EXPECT_FALSE(w.LossyBadgeShown());
    // Scrolling to y 100 brings rows from 100 downward into view, which includes the lossy rows
    // starting at 160.
    ASSERT_TRUE(w.ScrollView(0, 100));
    EXPECT_TRUE(w.LossyBadgeShown());

    // The lossy area refreshed exactly: no lossy pixel is left, and the badge goes.
    rfbtest::WireBuilder exact;
    // A Raw rectangle over the same 40 x 40 area replaces every lossy pixel with exact ones.
    exact.UpdateHeader(1).RectHeader(0, 160, 40, 40, 0).Pixels(0x00808080, 4, 40 * 40);
    ASSERT_EQ(s.SendUpdateAndWaitForRequest(exact).type, 3);
    EXPECT_FALSE(w.LossyBadgeShown());
  }
  QtSession s(Scaled(1, 2));
  s.Start(Script(640, 400));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  Activate(w);
  // At half size the lossy area is in the bottom-right corner of a 640 x 400 screen. The badge
  // must keep the pixel size it had unscaled.
  ASSERT_EQ(s.SendUpdateAndWaitForRequest(ScreenWithLossyArea(640, 400, 600, 360, 40, 40)).type, 3);
  EXPECT_TRUE(w.LossyBadgeShown());
  EXPECT_EQ(w.findChild<QWidget*>("lossyBadge")->size(), unscaled);
}

TEST(ViewerWindow, LosingTheFocusReleasesTheModifiersEvenInViewOnlyMode) {
  QRDOptions o;
  o.viewOnly = true;
  QtSession s(o);
  s.Start(Script(64, 48));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  Activate(w);
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  // Losing the focus must send six key releases (down flag 0), one for each of these keysyms, in
  // this order.
  const uint32_t released[] = {0xFFE9, 0xFFE3, 0xFFE1, 0xFFEA, 0xFFE4, 0xFFE2};
  for (uint32_t keysym : released) {
    const rfbtest::ClientMessage m = s.NextMessage();
    ASSERT_EQ(m.type, 4);
    EXPECT_EQ(m.bytes.at(1), 0);
    EXPECT_EQ(m.U32At(4), keysym);
  }
}

TEST(ViewerWindow, NextUpdateIsRequestedOnlyAfterThePaintShowsTheUpdate) {
  QtSession s;
  s.Start(Script(64, 48));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  rfbtest::WireBuilder update;
  update.UpdateHeader(1).RectHeader(8, 4, 4, 2, 0).Pixels(0x00C08040, 4, 8);
  // The predicate never holds, so this just runs the event loop for 50 ms.
  PumpUntil([] { return false; }, 50);  // the first paint of the shown window is over
  const rfbtest::ClientMessage next = s.SendUpdateDeliveringOnlyWindowMessages(update);
  EXPECT_EQ(next.type, 3);
  EXPECT_TRUE(next.Incremental());
  const QImage shown = OnScreen(w);
  // (9,5) lies inside the 4 x 2 rectangle at (8,4); (7,5), one pixel to its left, must still be
  // black.
  EXPECT_EQ(shown.pixel(9, 5) & 0xFFFFFF, 0xC08040u);
  EXPECT_EQ(shown.pixel(7, 5) & 0xFFFFFF, 0u);
  // More than one request for this single update would break this silence.
  EXPECT_TRUE(s.SilentFor(100)) << "exactly one request per update";
}

TEST(ViewerWindow, SixteenAndEightBitFramebuffersShowTheirColours) {
  {
    QtSession s;
    s.Start(Script(32, 16, pixel_formats::k16Bit));
    ViewerWidget& w = s.Widget();
    ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
    rfbtest::WireBuilder update;
    // The expected colours show full-scale 16-bit values spreading to 0xFF: 0xF800 gives red and
    // 0x07E0 gives green.
    update.UpdateHeader(1).RectHeader(0, 0, 2, 1, 0).Pixel(0xF800, 2).Pixel(0x07E0, 2);
    s.SendUpdateAndWaitForRequest(update);
    const QImage shown = OnScreen(w);
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(1, 0) & 0xFFFFFF, 0x00FF00u);
  }
  {
    QRDOptions o;
    o.eightBit = true;
    QtSession s(o);
    s.Start(Script(32, 16));
    ViewerWidget& w = s.Widget();
    ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
    rfbtest::WireBuilder update;
    // Red in the top two bits, green in the next three, blue in the low three.
    update.UpdateHeader(1).RectHeader(0, 0, 3, 1, 0).Pixel(0xC0, 1).Pixel(0x38, 1).Pixel(0x07, 1);
    s.SendUpdateAndWaitForRequest(update);
    const QImage shown = OnScreen(w);
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(1, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shown.pixel(2, 0) & 0xFFFFFF, 0x0000FFu);
  }
  {
    // A layout no image format wraps: each painted area is converted on its own, and lands
    // where it belongs.
    const PixelFormat shifted{32, 24, 0, 1, 255, 255, 255, 8, 16, 24};
    QtSession s;
    s.Start(Script(32, 16, shifted));
    ViewerWidget& w = s.Widget();
    ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
    FramebufferImage view;
    view.Track(s.Session().GetFramebuffer());
    // This layout cannot be shown directly, so painting goes through the conversion path.
    ASSERT_FALSE(view.Direct());
    rfbtest::WireBuilder update;
    // The expectations treat 0xFF00 as full red and 0xFF0000 as full green; pixel (4,3), left of
    // the rectangle, stays black.
    update.UpdateHeader(1).RectHeader(5, 3, 2, 1, 0).Pixel(0xFF00, 4).Pixel(0xFF0000, 4);
    s.SendUpdateAndWaitForRequest(update);
    const QImage shown = OnScreen(w);
    EXPECT_EQ(shown.pixel(5, 3) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(6, 3) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shown.pixel(4, 3) & 0xFFFFFF, 0x000000u);
  }
}

TEST(ViewerWindow, HalfSizeShowsTheAverageOfEachBlock) {
  QtSession s(Scaled(1, 2));
  s.Start(Script(16, 8));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  rfbtest::WireBuilder update;
  // Columns alternate white and black: every 2 x 2 block averages to mid grey.
  update.UpdateHeader(1).RectHeader(0, 0, 16, 8, 0);
  // In each row x alternates white (even) and black (odd), so every 2 x 2 block holds two white
  // and two black pixels and averages about 127.5.
  for (int i = 0; i < 16 * 8; ++i) update.Pixel(i % 2 ? 0 : 0xFFFFFF, 4);
  s.SendUpdateAndWaitForRequest(update);
  const QImage shown = OnScreen(w);
  // Only columns 1 to 6 are checked, staying clear of the view's edges.
  for (int x = 1; x < 7; ++x) {
    const int grey = qRed(shown.pixel(x, 2));
    EXPECT_NEAR(grey, 128, 3) << "x " << x;
  }
}

// The extreme factors the command line accepts: at 2147483647/1 the first framebuffer pixel
// fills the whole view; at 1/2147483647 the framebuffer shrinks to nothing and the view is black.
TEST(ViewerWindow, ExtremeScaleFactorsPaintWithinTheWindow) {
  const struct {
    int num, den;
    QRgb shown;
  } cases[] = {{2147483647, 1, qRgb(255, 0, 0)}, {1, 2147483647, qRgb(0, 0, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
    QtSession s(Scaled(c.num, c.den));
    s.Start(Script(16, 8));
    ViewerWidget& w = s.Widget();
    ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
    rfbtest::WireBuilder update;
    update.UpdateHeader(1).RectHeader(0, 0, 16, 8, 0);
    // Only pixel (0,0) is red and all the others are green, so red on screen can only come from
    // the first pixel.
    for (int i = 0; i < 16 * 8; ++i) update.Pixel(i == 0 ? 0xFF0000 : 0x00FF00, 4);
    s.SendUpdateAndWaitForRequest(update);
    const QImage shown = OnScreen(w);
    ASSERT_FALSE(shown.isNull());
    for (const QPoint p : {QPoint(0, 0), QPoint(shown.width() / 2, shown.height() / 2)})
      EXPECT_EQ(shown.pixel(p) & 0xFFFFFF, c.shown & 0xFFFFFF) << p.x() << "," << p.y();
  }
}

TEST(ViewerWindow, MinimisedWindowAsksForNoUpdatesAndRestoringAsksForOne) {
  QtSession s;
  s.Start(Script(64, 48));
  ViewerWidget& w = s.Widget();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  w.showMinimized();
  // Once minimised, the session goes dormant.
  ASSERT_TRUE(PumpUntil([&] { return s.Session().Dormant(); }));
  // This update must get no request in reply while the window stays minimised.
  s.Peer().Send(rfbtest::WireBuilder().UpdateHeader(1).RectHeader(0, 0, 1, 1, 0).Pixel(1, 4));
  EXPECT_TRUE(s.SilentFor(200));
  w.showNormal();
  const rfbtest::ClientMessage m = s.NextMessage();
  // Restoring must send exactly one incremental request and then stay silent.
  EXPECT_EQ(m.type, 3);
  EXPECT_TRUE(m.Incremental());
  EXPECT_FALSE(s.Session().Dormant());
  EXPECT_TRUE(s.SilentFor(150));
}

TEST(ViewerWindow, UpdateLimitClosesTheSessionAndTheSnapshotHoldsTheScreen) {
  QTemporaryDir dir;
  QRDOptions o;
  o.updateLimit = 2;
  o.snapshotFile = dir.filePath("screen.png").toStdString();
  QtSession s(o);
  s.Start(Script(40, 30));
  s.Peer().Send(
      rfbtest::WireBuilder().UpdateHeader(1).RectHeader(0, 0, 40, 30, 0).Pixels(0x204060, 4, 1200));
  s.Peer().Send(
      rfbtest::WireBuilder().UpdateHeader(1).RectHeader(39, 29, 1, 1, 0).Pixel(0xFF8000, 4));
  // The second update reaches the limit of 2, which ends the session, and the snapshot must then
  // hold the result of both updates.
  ASSERT_TRUE(PumpUntil([&] { return s.Ended(); }));
  QImage png(QString::fromStdString(o.snapshotFile));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), QSize(40, 30));
  EXPECT_EQ(png.pixel(0, 0) & 0xFFFFFF, 0x204060u);
  EXPECT_EQ(png.pixel(39, 29) & 0xFFFFFF, 0xFF8000u);
}

TEST(ViewerWindow, ServerClosingTheConnectionClosesTheWindowQuietly) {
  QtSession s;
  s.Start(Script(64, 48));
  s.Peer().CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return s.Ended(); }));
  // A server closing the connection on its own must show no message box.
  EXPECT_TRUE(s.Boxes().empty());
}

}  // namespace
