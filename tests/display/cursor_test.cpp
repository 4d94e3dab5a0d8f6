#include <gtest/gtest.h>

#include <omnithread.h>

#include <vector>

#include "display/soft_cursor.h"
#include "display/viewer_window_qt.h"
#include "qt_session.h"
#include "session/client_connection.h"
#include "session/framebuffer.h"

namespace {

constexpr uint32_t kBackground = 0x00101010;
constexpr uint32_t kRed = 0x00FF0000;
constexpr uint32_t kNew = 0x0000FF00;

uint32_t At(const Framebuffer& fb, int x, int y) {
  return fb.ReadPixel(fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                      static_cast<size_t>(x) * 4);
}

class SoftCursorTest : public testing::Test {
 protected:
  SoftCursorTest() {
    fb.Create(64, 48, pixel_formats::k32Bit);
    fb.FillRect(0, 0, 64, 48, kBackground);
    cursor = std::make_unique<SoftCursor>(fb, cursorLock, bitmapLock,
                                          [this](int l, int t, int r, int b) {
                                            invalidated.push_back({l, t, r - l, b - t});
                                          });
  }

  // A solid square shape of the given size; the mask leaves the top-left pixel out.
  void LoadSquare(int size, int hotX = 0, int hotY = 0) {
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, kRed);
    std::vector<uint8_t> mask(pixels.size(), 1);
    mask[0] = 0;
    cursor->SetShape(size, size, hotX, hotY, pixels, mask);
  }

  // Counts pixels that differ from the background.
  int Changed() const {
    int n = 0;
    for (int y = 0; y < fb.Height(); ++y)
      for (int x = 0; x < fb.Width(); ++x) n += At(fb, x, y) != kBackground;
    return n;
  }

  Framebuffer fb;
  omni_mutex cursorLock, bitmapLock;
  std::vector<IntRect> invalidated;
  std::unique_ptr<SoftCursor> cursor;
};

TEST_F(SoftCursorTest, HotSpotIsLimitedToTheShape) {
  LoadSquare(32, 40, 40);
  EXPECT_EQ(cursor->HotSpot(), (IntPoint{31, 31}));
  EXPECT_TRUE(cursor->Enabled());
}

TEST_F(SoftCursorTest, DrawsMaskedPixelsAtThePointerAndRestoresOnMove) {
  cursor->MoveSoftCursor(12, 10);
  LoadSquare(4, 2, 0);
  // Drawn at (10, 10): 15 pixels (the mask leaves one out).
  EXPECT_EQ(At(fb, 10, 10), kBackground);
  EXPECT_EQ(At(fb, 11, 10), kRed);
  EXPECT_EQ(At(fb, 13, 13), kRed);
  EXPECT_EQ(Changed(), 15);
  EXPECT_EQ(invalidated.back(), (IntRect{10, 10, 4, 4}));

  cursor->MoveSoftCursor(32, 20);
  EXPECT_EQ(At(fb, 11, 10), kBackground);
  EXPECT_EQ(At(fb, 31, 20), kRed);
  EXPECT_EQ(Changed(), 15);
}

TEST_F(SoftCursorTest, CursorAtTheRightEdgeIsDrawnAndRestoredOnlyWhereVisible) {
  cursor->MoveSoftCursor(60, 10);
  LoadSquare(8);
  // Columns 60 to 63 of rows 10 to 17, minus the masked-out corner.
  EXPECT_EQ(Changed(), 4 * 8 - 1);
  EXPECT_EQ(invalidated.back(), (IntRect{60, 10, 4, 8}));
  cursor->MoveSoftCursor(-100, -100);
  EXPECT_EQ(Changed(), 0);
  EXPECT_EQ(invalidated.back(), (IntRect{60, 10, 4, 8}));
}

TEST_F(SoftCursorTest, UpdatesAwayFromTheCursorLeaveItDrawn) {
  cursor->MoveSoftCursor(10, 10);
  LoadSquare(4);
  cursor->ReserveCursorArea(30, 30, 8, 8);
  EXPECT_FALSE(cursor->Hidden());
  cursor->ReleaseCursorArea();
  EXPECT_EQ(Changed(), 15);
}

TEST_F(SoftCursorTest, UpdateUnderTheCursorHidesItAndDrawsItOnTopOfTheNewContent) {
  cursor->MoveSoftCursor(10, 10);
  LoadSquare(4);
  cursor->ReserveCursorArea(8, 8, 4, 4);
  EXPECT_TRUE(cursor->Hidden());
  EXPECT_EQ(Changed(), 0);  // the saved pixels are back before the decoder draws
  fb.FillRect(8, 8, 4, 4, kNew);
  cursor->ReleaseCursorArea();
  EXPECT_FALSE(cursor->Hidden());
  EXPECT_EQ(At(fb, 11, 11), kRed);
  EXPECT_EQ(At(fb, 10, 10), kNew);  // masked-out corner shows the new content
  // Moving away puts back the new content, not the old.
  cursor->MoveSoftCursor(40, 40);
  EXPECT_EQ(At(fb, 11, 11), kNew);
}

TEST_F(SoftCursorTest, PointerMoveDuringAnUpdateUnderTheNewPositionWaitsForTheRelease) {
  cursor->MoveSoftCursor(40, 40);
  LoadSquare(4);
  cursor->ReserveCursorArea(8, 8, 10, 10);
  EXPECT_FALSE(cursor->Hidden());  // not under the update yet
  cursor->MoveSoftCursor(10, 10);
  EXPECT_TRUE(cursor->Hidden());
  EXPECT_EQ(Changed(), 0);
  cursor->ReleaseCursorArea();
  EXPECT_FALSE(cursor->Hidden());
  EXPECT_EQ(At(fb, 11, 11), kRed);
}

TEST_F(SoftCursorTest, DropRestoresTheScreenAndDisables) {
  cursor->MoveSoftCursor(10, 10);
  LoadSquare(4);
  cursor->DropSoftCursor();
  EXPECT_FALSE(cursor->Enabled());
  EXPECT_EQ(Changed(), 0);
  // A disabled cursor still follows the pointer and draws nothing.
  cursor->MoveSoftCursor(20, 20);
  EXPECT_EQ(cursor->Position(), (IntPoint{20, 20}));
  EXPECT_EQ(Changed(), 0);
}

TEST_F(SoftCursorTest, ReplacedFramebufferDoesNotGetTheOldPixelsBack) {
  cursor->MoveSoftCursor(10, 10);
  LoadSquare(4);
  ASSERT_EQ(fb.Create(32, 16, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
  fb.FillRect(0, 0, 32, 16, kNew);
  cursor->DropSoftCursor();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(At(fb, x, y), kNew) << x << "," << y;
}

// ---- shape updates through a real session -------------------------------------------------

uint32_t PixelAt(ClientConnection& s, int x, int y) {
  omni_mutex_lock lock(s.BitmapLock());
  Framebuffer& fb = s.GetFramebuffer();
  return fb.ReadPixel(fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                      static_cast<size_t>(x) * fb.BytesPerPixel());
}

TEST(CursorShapeUpdate, XCursorRowsArePaddedToWholeBytes) {
  displaytest::QtSession s;
  s.Start();
  // Pointer at (0, 0); a 10 x 2 XCursor with hot spot (0, 0). Row bytes are 2; the low six
  // bits of each row's second byte are padding and are set here to show they are ignored.
  rfbtest::WireBuilder update;
  update.UpdateHeader(1).RectHeader(0, 0, 10, 2, -240);
  update.U8(255).U8(0).U8(0);  // foreground red
  update.U8(0).U8(0).U8(255);  // background blue
  update.U8(0xF0).U8(0x3F);    // row 0: 4 foreground, 4 background, 2 background
  update.U8(0x00).U8(0xFF);    // row 1: 8 background, 2 foreground
  update.U8(0xFF).U8(0xFF);    // mask row 0: all drawn
  update.U8(0x00).U8(0x40);    // mask row 1: only pixel 9
  const rfbtest::ClientMessage next = s.SendUpdateAndWaitForRequest(update);
  EXPECT_EQ(next.type, 3);
  ASSERT_TRUE(s.Window().Cursor()->Enabled());
  EXPECT_EQ(PixelAt(s.Session(), 0, 0), 0xFF0000u);
  EXPECT_EQ(PixelAt(s.Session(), 4, 0), 0x0000FFu);
  EXPECT_EQ(PixelAt(s.Session(), 9, 0), 0x0000FFu);
  EXPECT_EQ(PixelAt(s.Session(), 8, 1), 0u);  // masked out: the black framebuffer
  EXPECT_EQ(PixelAt(s.Session(), 9, 1), 0xFF0000u);
  EXPECT_EQ(PixelAt(s.Session(), 10, 0), 0u);
}

TEST(CursorShapeUpdate, DiscardedRichCursorIsConsumedCompletely) {
  QRDOptions options;
  options.noRemoteCursor = true;
  displaytest::QtSession s(options);
  s.Start();
  rfbtest::WireBuilder update;
  update.UpdateHeader(2)
      .RectHeader(0, 0, 3, 3, -239)
      .Pixels(0xFFFFFF, 4, 9)
      .U8(0xE0)
      .U8(0xE0)
      .U8(0xE0);
  // The rectangle after it is read in step only if the cursor was consumed whole.
  update.RectHeader(20, 20, 1, 1, 0).Pixel(0x123456, 4);
  s.SendUpdateAndWaitForRequest(update);
  EXPECT_FALSE(s.Window().Cursor()->Enabled());
  EXPECT_EQ(PixelAt(s.Session(), 0, 0), 0u);
  EXPECT_EQ(PixelAt(s.Session(), 20, 20), 0x123456u);
}

TEST(CursorShapeUpdate, OversizedShapeIsSkippedAndTheSessionGoesOn) {
  displaytest::QtSession s;
  s.Start();
  const int w = SoftCursor::kMaxSize + 1, h = 1;
  rfbtest::WireBuilder update;
  update.UpdateHeader(2).RectHeader(0, 0, w, h, -239).Pixels(0xFFFFFF, 4, w).Zeros((w + 7) / 8);
  update.RectHeader(5, 5, 1, 1, 0).Pixel(0x654321, 4);
  s.SendUpdateAndWaitForRequest(update);
  EXPECT_FALSE(s.Window().Cursor()->Enabled());
  EXPECT_EQ(PixelAt(s.Session(), 5, 5), 0x654321u);
}

TEST(CursorShapeUpdate, RectangleUnderTheCursorIsDrawnBeneathIt) {
  displaytest::QtSession s;
  s.Start();
  rfbtest::WireBuilder shape;
  shape.UpdateHeader(1).RectHeader(0, 0, 2, 2, -239).Pixels(0xFFFFFF, 4, 4).U8(0xC0).U8(0xC0);
  s.SendUpdateAndWaitForRequest(shape);
  rfbtest::WireBuilder raw;
  raw.UpdateHeader(1).RectHeader(0, 0, 4, 4, 0).Pixels(0x00AA00, 4, 16);
  s.SendUpdateAndWaitForRequest(raw);
  EXPECT_EQ(PixelAt(s.Session(), 1, 1), 0xFFFFFFu);  // the cursor on top
  EXPECT_EQ(PixelAt(s.Session(), 2, 2), 0x00AA00u);
  // An empty shape takes the cursor away and shows what is under it.
  rfbtest::WireBuilder empty;
  empty.UpdateHeader(1).RectHeader(0, 0, 0, 0, -239);
  s.SendUpdateAndWaitForRequest(empty);
  EXPECT_FALSE(s.Window().Cursor()->Enabled());
  EXPECT_EQ(PixelAt(s.Session(), 1, 1), 0x00AA00u);
}

}  // namespace
