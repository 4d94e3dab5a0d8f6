#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "display/window_geometry.h"

namespace {

// A frame like the designed desktop's caption window: 3-pixel dialog frame, 19-pixel caption.
constexpr FrameMetrics kFrame{3, 22, 3, 3, 19, 3, 3};

ScrollState Scrolled(int x, int y) {
  ScrollState s;
  s.h = {x, 100000, 0};
  s.v = {y, 100000, 0};
  return s;
}

TEST(WindowGeometry, ClientAndFramebufferPointsMapBothWays) {
  struct Case {
    const char* name;
    ScaleFactor scale;
    IntPoint scroll;
    IntPoint client;
    IntPoint framebuffer;
  };
  const Case cases[] = {
      {"unscaled, unscrolled", {1, 1}, {0, 0}, {17, 9}, {17, 9}},
      {"unscaled, scrolled", {1, 1}, {30, 40}, {17, 9}, {47, 49}},
      {"half size, scrolled", {1, 2}, {10, 20}, {5, 5}, {30, 50}},
      {"double size", {2, 1}, {0, 0}, {10, 6}, {5, 3}},
      {"three halves, integer division", {3, 2}, {1, 0}, {2, 2}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScrollState s = Scrolled(c.scroll.x, c.scroll.y);
    EXPECT_EQ(ClientToFramebuffer(c.client, c.scale, s), c.framebuffer);
  }
  // Framebuffer to client for points on whole blocks goes back exactly.
  EXPECT_EQ(FramebufferToClient({30, 50}, {1, 2}, Scrolled(10, 20)), (IntPoint{5, 5}));
  EXPECT_EQ(FramebufferToClient({5, 3}, {2, 1}, Scrolled(4, 0)), (IntPoint{6, 6}));
}

TEST(WindowGeometry, FitWindowToScreenPlacesSizesAndChoosesFullScreen) {
  struct Case {
    const char* name;
    int fbWidth, fbHeight;
    ScaleFactor scale;
    IntRect work;
    IntRect outer;
    bool framed;
    bool fullScreen;
  };
  const Case cases[] = {
      // Does not fit with a frame, nor without: full screen, covering the work area at first.
      {"1280x1024 on a 1280x994 work area",
       1280,
       1024,
       {1, 1},
       {0, 0, 1280, 994},
       {0, 0, 1280, 994},
       false,
       true},
      // Exactly as wide as the work area: framed, side frames pushed off screen.
      {"as wide as the work area",
       1280,
       700,
       {1, 1},
       {0, 0, 1280, 994},
       {-3, 147, 1286, 725},
       true,
       false},
      // Exactly the work area's height minus a caption: top frame pushed off screen.
      {"as high as the work area minus a caption",
       800,
       975,
       {1, 1},
       {0, 0, 1280, 994},
       {240, -3, 806, 1000},
       true,
       false},
      {"small framebuffer centred in a work area below a top bar",
       800,
       600,
       {1, 1},
       {0, 30, 1280, 994},
       {237, 214, 806, 625},
       true,
       false},
      {"half size 1024x768",
       1024,
       768,
       {1, 2},
       {0, 0, 1280, 994},
       {381, 292, 518, 409},
       true,
       false},
      {"double size that no longer fits",
       1024,
       768,
       {2, 1},
       {0, 0, 1280, 994},
       {0, 0, 1280, 994},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitInput in;
    in.framebufferWidth = c.fbWidth;
    in.framebufferHeight = c.fbHeight;
    in.scale = c.scale;
    in.workArea = c.work;
    in.frame = kFrame;
    const WindowPlacement p = ComputeFitWindowToScreen(in);
    EXPECT_EQ(p.outer, c.outer);
    EXPECT_EQ(p.framed, c.framed);
    EXPECT_EQ(p.fullScreen, c.fullScreen);
  }
}

TEST(WindowGeometry, FitWithoutCentringKeepsTheCornerInsideTheWorkArea) {
  FitInput in;
  in.framebufferWidth = 800;
  in.framebufferHeight = 600;
  in.workArea = {0, 0, 1280, 994};
  in.frame = kFrame;
  in.centre = false;
  in.haveCurrent = true;
  in.current = {1000, 500, 300, 200};
  // Moved left and up just far enough for the right and bottom edges to stay on the area.
  EXPECT_EQ(ComputeFitWindowToScreen(in).outer, (IntRect{474, 369, 806, 625}));
  in.current = {10, 20, 300, 200};
  EXPECT_EQ(ComputeFitWindowToScreen(in).outer, (IntRect{10, 20, 806, 625}));
  // Without a current rectangle it is centred after all.
  in.haveCurrent = false;
  EXPECT_EQ(ComputeFitWindowToScreen(in).outer, (IntRect{237, 184, 806, 625}));
}

TEST(WindowGeometry, ScrollBarsShowOnlyWhenTheWindowIsSmallerThanItsFullSize) {
  EXPECT_FALSE(ScrollBarsVisible(false, 806, 625, 806, 625));
  EXPECT_FALSE(ScrollBarsVisible(false, 900, 700, 806, 625));
  EXPECT_TRUE(ScrollBarsVisible(false, 805, 625, 806, 625));
  EXPECT_TRUE(ScrollBarsVisible(false, 806, 600, 806, 625));
  EXPECT_FALSE(ScrollBarsVisible(true, 100, 100, 806, 625));
}

TEST(WindowGeometry, SizeChangesPullTheScrollPositionBackIntoRange) {
  ScrollState old;
  old.h.position = 500;
  old.v.position = 300;
  ScrollState s = UpdateScrollRange(old, 800, 600, 1024, 768, {1, 1});
  EXPECT_EQ(s.h.maximum, 1024);
  EXPECT_EQ(s.h.page, 800);
  EXPECT_EQ(s.h.position, 224);
  EXPECT_EQ(s.v.position, 168);

  // A page covering the whole range leaves nothing to scroll.
  s = UpdateScrollRange(old, 1100, 900, 1024, 768, {1, 1});
  EXPECT_EQ(s.h.page, 1024);
  EXPECT_EQ(s.h.position, 0);
  EXPECT_EQ(s.v.position, 0);

  // Scaled up, page and maximum are both window pixels: a 1000-pixel page on an 800-pixel
  // framebuffer shown twice as large scrolls to 600 and no further.
  old.h.position = 5000;
  s = UpdateScrollRange(old, 1000, 600, 800, 768, {2, 1});
  EXPECT_EQ(s.h.maximum, 1600);
  EXPECT_EQ(s.h.page, 1000);
  EXPECT_EQ(s.h.position, 600);

  // Scaled down by half, a 1024 x 768 framebuffer is 512 x 384 window pixels.
  s = UpdateScrollRange(old, 400, 300, 1024, 768, {1, 2});
  EXPECT_EQ(s.h.maximum, 512);
  EXPECT_EQ(s.h.position, 112);
}

TEST(WindowGeometry, ScrollRequestsAreClampedToTheRange) {
  ScrollState s;
  s.h = {10, 1024, 800};
  s.v = {0, 768, 600};
  EXPECT_EQ(ClampScroll(s, -50, -5), (IntPoint{-10, 0}));
  EXPECT_EQ(ClampScroll(s, 500, 500), (IntPoint{214, 168}));
  EXPECT_EQ(ClampScroll(s, 3, 4), (IntPoint{3, 4}));
}

TEST(WindowGeometry, ScrollBarCommandsMoveByLinesQuarterPagesOrToTheThumb) {
  const ScrollAxis a{100, 2000, 801};
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::LineBack, a, 0), -2);
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::LineForward, a, 0), 2);
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::PageBack, a, 0), -200);
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::PageForward, a, 0), 200);
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::Thumb, a, 300), 200);
  EXPECT_EQ(ScrollCommandDelta(ScrollCommand::Other, a, 300), 0);
}

TEST(WindowGeometry, EdgeScrollingNearTheScreenBorders) {
  struct Case {
    int x, y;
    ScaleFactor scale;
    IntPoint d;
  };
  const Case cases[] = {
      {0, 500, {1, 1}, {-16, 0}},   {3, 500, {1, 1}, {-16, 0}},  {4, 500, {1, 1}, {0, 0}},
      {1276, 500, {1, 1}, {16, 0}}, {1275, 500, {1, 1}, {0, 0}}, {600, 0, {1, 1}, {0, -4}},
      {600, 1020, {1, 1}, {0, 4}},  {0, 0, {1, 2}, {-8, -2}},    {1279, 1023, {2, 1}, {32, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(EdgeScrollAmount(c.x, c.y, 1280, 1024, c.scale), c.d);
  }
}

TEST(WindowGeometry, InvalidationCoversWholeScaledBlocks) {
  struct Case {
    const char* name;
    IntRect fb;
    ScaleFactor scale;
    IntPoint scroll;
    IntRect window;
  };
  const Case cases[] = {
      {"unscaled", {3, 3, 2, 2}, {1, 1}, {0, 0}, {3, 3, 2, 2}},
      {"unscaled, scrolled", {3, 3, 2, 2}, {1, 1}, {1, 2}, {2, 1, 2, 2}},
      // (3,3)-(5,5) at 1/2 snaps to (2,2)-(6,6), shown at (1,1)-(3,3).
      {"half size", {3, 3, 2, 2}, {1, 2}, {0, 0}, {1, 1, 2, 2}},
      {"half size, scrolled", {3, 3, 2, 2}, {1, 2}, {1, 1}, {0, 0, 2, 2}},
      {"two thirds", {4, 4, 1, 1}, {2, 3}, {0, 0}, {2, 2, 2, 2}},
      {"double size", {3, 3, 2, 2}, {2, 1}, {0, 0}, {6, 6, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InvalidationRect(c.fb, c.scale, Scrolled(c.scroll.x, c.scroll.y)), c.window);
  }
}

TEST(WindowGeometry, PaintBlitsStretchWholeBlocksFromTheScrolledFramebuffer) {
  struct Case {
    const char* name;
    IntRect area;
    ScaleFactor scale;
    IntPoint scroll;
    IntRect target;
    IntRect source;
  };
  const Case cases[] = {
      {"unscaled copy at the scroll offset",
       {3, 4, 5, 6},
       {1, 1},
       {10, 20},
       {3, 4, 5, 6},
       {13, 24, 5, 6}},
      {"half size", {1, 1, 2, 2}, {1, 2}, {0, 0}, {1, 1, 2, 2}, {2, 2, 4, 4}},
      {"double size snaps to pairs", {3, 3, 2, 2}, {2, 1}, {0, 0}, {2, 2, 4, 4}, {1, 1, 2, 2}},
      {"double size, odd scroll", {3, 3, 2, 2}, {2, 1}, {1, 1}, {3, 3, 2, 2}, {2, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PaintBlit b = PaintBlitFor(c.area, c.scale, Scrolled(c.scroll.x, c.scroll.y));
    EXPECT_EQ(b.target, c.target);
    EXPECT_EQ(b.source, c.source);
  }
}

// Every factor the options can hold gives geometry inside the window's range; under UBSan
// this also proves that no step of the arithmetic overflows on the way.
TEST(WindowGeometry, ExtremeScaleFactorsGiveBoundedGeometry) {
  // Besides the ends of the range: the factor whose window size once left 32 bits when the
  // frame was added, and one next to 1/1 whose blocks are each nearly 2^31 pixels long.
  const ScaleFactor factors[] = {{1, 2147483647}, {2147483647, 1}, {65535, 65534},          {1, 1},
                                 {134217728, 1},  {1, 65535},      {2147483646, 2147483647}};
  const IntPoint framebuffers[] = {{1, 1}, {320, 240}, {65535, 65535}};
  const IntRect work{0, 0, 1280, 994};
  const auto scaled = [](long long v, const ScaleFactor& f) {
    return std::min<long long>(v * f.num / f.den, kMaxWindowExtent);
  };
  // The whole framebuffer snapped out to blocks of den pixels, each num window pixels long.
  const auto blocks = [](long long v, const ScaleFactor& f) {
    return std::min<long long>((v + f.den - 1) / f.den * f.num, kMaxWindowExtent);
  };
  for (const ScaleFactor& f : factors) {
    for (const IntPoint& fb : framebuffers) {
      SCOPED_TRACE(testing::Message() << f.num << "/" << f.den << " on " << fb.x << "x" << fb.y);
      FitInput in;
      in.framebufferWidth = fb.x;
      in.framebufferHeight = fb.y;
      in.scale = f;
      in.workArea = work;
      in.frame = kFrame;
      const WindowPlacement p = ComputeFitWindowToScreen(in);
      const int frameWidth = p.framed ? kFrame.left + kFrame.right : 0;
      EXPECT_EQ(p.fullWidth, scaled(fb.x, f) + frameWidth);
      EXPECT_GE(p.outer.width, 0);
      EXPECT_LE(p.outer.width, std::max(p.fullWidth, work.width));
      EXPECT_EQ(p.fullScreen, p.outer.width < p.fullWidth || p.outer.height < p.fullHeight);

      // Scrolled as far as it goes, then every mapping of that view.
      const ScrollState scroll =
          UpdateScrollRange(Scrolled(INT32_MAX, INT32_MAX), work.width, work.height, fb.x, fb.y, f);
      EXPECT_EQ(scroll.h.maximum, scaled(fb.x, f));
      EXPECT_EQ(scroll.h.page, std::min(work.width, scroll.h.maximum));
      EXPECT_EQ(scroll.h.position, scroll.h.maximum - scroll.h.page);

      const IntRect all = InvalidationRect({0, 0, fb.x, fb.y}, f, scroll);
      EXPECT_EQ(all,
                (IntRect{-scroll.h.position, -scroll.v.position, static_cast<int>(blocks(fb.x, f)),
                         static_cast<int>(blocks(fb.y, f))}));

      const PaintBlit b = PaintBlitFor({0, 0, work.width, work.height}, f, scroll);
      EXPECT_LE(b.target.x, 0);
      EXPECT_GE(b.target.Right(), work.width);
      const long long firstShown = f.ToFramebuffer(scroll.h.position);
      const long long lastShown = f.ToFramebuffer(scroll.h.position + work.width - 1);
      EXPECT_LE(b.source.x, firstShown);
      EXPECT_GT(b.source.Right(), std::min<long long>(lastShown, fb.x - 1));

      const IntPoint corner = ClientToFramebuffer({0, 0}, f, scroll);
      EXPECT_EQ(corner.x, firstShown);
      EXPECT_EQ(EdgeScrollAmount(0, 0, work.width, work.height, f),
                (IntPoint{-static_cast<int>(scaled(16, f)), -static_cast<int>(scaled(4, f))}));
    }
  }
}

}  // namespace
