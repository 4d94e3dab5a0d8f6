/*
 * Implements the widget-free window arithmetic as pure functions: points are mapped through the
 * scale factor and scroll offsets, a placement is chosen for a screen work area, scroll ranges are
 * rebuilt and scroll requests clamped, and repaint and blit rectangles are snapped to scale
 * blocks. Callers pass the current ScaleFactor and ScrollState and apply what comes back; nothing
 * here keeps state.
 */
#include "display/window_geometry.h"

#include <algorithm>

#include "core/log.h"

IntPoint FramebufferToClient(IntPoint fb, const ScaleFactor& scale, const ScrollState& scroll) {
  return {scale.ToWindow(fb.x) - scroll.h.position, scale.ToWindow(fb.y) - scroll.v.position};
}

// The scroll offset is added in 64 bits before the division, and rounding truncates. So the
// mapping is not an exact inverse: at scale 3/2, framebuffer x 5 maps to window 7, which maps back
// to 4.
IntPoint ClientToFramebuffer(IntPoint client, const ScaleFactor& scale, const ScrollState& scroll) {
  return {scale.ToFramebuffer(static_cast<long long>(client.x) + scroll.h.position),
          scale.ToFramebuffer(static_cast<long long>(client.y) + scroll.v.position)};
}

WindowPlacement ComputeFitWindowToScreen(const FitInput& in) {
  const IntRect& work = in.workArea;
  viewerLog.WriteLine(2, "Screen work area is %d x %d\n", work.width, work.height);
  WindowPlacement p;
  const int clientWidth = in.scale.ToWindow(in.framebufferWidth);
  const int clientHeight = in.scale.ToWindow(in.framebufferHeight);
  const FrameMetrics& f = in.frame;
  const auto framedWidth = [&] { return clientWidth + f.left + f.right; };
  const auto framedHeight = [&] { return clientHeight + f.top + f.bottom; };

  p.fullWidth = framedWidth();
  p.fullHeight = framedHeight();
  // The test uses >=, so a framed window that exactly equals the work area also drops its frame.
  // For example, client 1920 plus an 8-pixel frame on a 1920 work area gives 1928, and the window
  // becomes unframed at 1920.
  if (p.fullWidth >= work.width || p.fullHeight >= work.height) {
    // Too large with a frame: try without one.
    p.framed = false;
    p.fullWidth = clientWidth;
    p.fullHeight = clientHeight;
  }
  int width = std::min(p.fullWidth, work.width);
  int height = std::min(p.fullHeight, work.height);
  viewerLog.WriteLine(3,
                      "winwidth/height: [%d,%d], workwidth/height: [%d,%d], "
                      "fullwidth/height: [%d,%d]\n",
                      width, height, work.width, work.height, p.fullWidth, p.fullHeight);
  int x = work.x + (work.width - width) / 2;
  int y = work.y + (work.height - height) / 2;

  // Even the unframed size exceeds the work area here, so the window can only show everything full
  // screen.
  if (width < p.fullWidth || height < p.fullHeight) {
    p.fullScreen = true;
  } else {
    const bool widthMatched = width == work.width;
    // Both sizes fit here, so width equals fullWidth. Reframing makes the window larger than the
    // work area, and the negative origin hides the thin dialog frame past the screen edge.
    const bool heightMatched = height == work.height - f.captionHeight;
    if (widthMatched || heightMatched) {
      // The client area fills the work area exactly: keep the frame but push its thin parts
      // off screen, so the caption stays usable.
      p.framed = true;
      width = p.fullWidth = framedWidth();
      height = p.fullHeight = framedHeight();
      if (widthMatched) x = -f.dialogFrameWidth;
      if (heightMatched) y = -f.dialogFrameHeight;
    }
  }

  // Only the right and bottom edges are pulled in. A current position left of or above the work
  // area is kept as it is.
  if (!in.centre && in.haveCurrent) {
    x = std::min(in.current.x, work.Right() - width);
    y = std::min(in.current.y, work.Bottom() - height);
  }
  p.outer = {x, y, width, height};
  return p;
}

bool ScrollBarsVisible(bool fullScreen, int windowWidth, int windowHeight, int fullWidth,
                       int fullHeight) {
  if (fullScreen) return false;
  return !(windowWidth >= fullWidth && windowHeight >= fullHeight);
}

namespace {

ScrollAxis UpdateAxis(const ScrollAxis& old, int client, int framebuffer,
                      const ScaleFactor& scale) {
  ScrollAxis a;
  a.maximum = scale.ToWindow(framebuffer);
  // The page is measured in window pixels like the maximum; capping it at the unscaled
  // framebuffer would let a view scaled up scroll past the image's end.
  a.page = std::min(client, a.maximum);
  // max(page, 0) guards a negative client size. For example, with maximum 2000, page 800 and old
  // position 1500, the position becomes 1200.
  a.position = std::min(old.position, a.maximum - std::max(a.page, 0));
  if (a.position < 0) a.position = 0;
  return a;
}

// For example, with position 100, maximum 1000 and page 800: a request of -300 becomes -100, and
// 500 becomes 100.
int ClampAxis(int d, const ScrollAxis& a) {
  d = std::max(d, -a.position);
  d = std::min(d, a.maximum - a.page - a.position);
  return d;
}

// Outward to whole blocks of n. In 64 bits: a block may be up to 2^31 - 1 pixels long.
long long FloorTo(long long v, long long n) { return v >= 0 ? v / n * n : -((-v + n - 1) / n) * n; }
// FloorTo rounds toward negative infinity, so FloorTo(-3, 4) is -4 and CeilTo(5, 4) is 8.
long long CeilTo(long long v, long long n) { return FloorTo(v + n - 1, n); }

}  // namespace

ScrollState UpdateScrollRange(const ScrollState& old, int clientWidth, int clientHeight,
                              int framebufferWidth, int framebufferHeight,
                              const ScaleFactor& scale) {
  return {UpdateAxis(old.h, clientWidth, framebufferWidth, scale),
          UpdateAxis(old.v, clientHeight, framebufferHeight, scale)};
}

IntPoint ClampScroll(const ScrollState& scroll, int dx, int dy) {
  return {ClampAxis(dx, scroll.h), ClampAxis(dy, scroll.v)};
}

// The edge zones are 4 pixels wide. Each call moves 16 framebuffer pixels horizontally or 4
// vertically, converted to window pixels.
IntPoint EdgeScrollAmount(int x, int y, int screenWidth, int screenHeight,
                          const ScaleFactor& scale) {
  IntPoint d;
  if (x < 4)
    d.x = -scale.ToWindow(16);
  else if (x >= screenWidth - 4)
    d.x = scale.ToWindow(16);
  if (y < 4)
    d.y = -scale.ToWindow(4);
  else if (y >= screenHeight - 4)
    d.y = scale.ToWindow(4);
  return d;
}

// Page commands move a quarter of the visible page. Thumb returns the distance from the current
// position to the dragged one.
int ScrollCommandDelta(ScrollCommand command, const ScrollAxis& axis, int thumbPosition) {
  switch (command) {
    case ScrollCommand::LineBack:
      return -2;
    case ScrollCommand::LineForward:
      return 2;
    case ScrollCommand::PageBack:
      return -(axis.page / 4);
    case ScrollCommand::PageForward:
      return axis.page / 4;
    case ScrollCommand::Thumb:
      return thumbPosition - axis.position;
    case ScrollCommand::Other:
      break;
  }
  return 0;
}

// For example, at scale 3/2 a framebuffer span x 3, width 2 is widened to framebuffer 2..6, which
// gives window 3..9.
IntRect InvalidationRect(const IntRect& fb, const ScaleFactor& scale, const ScrollState& scroll) {
  long long left = fb.x, top = fb.y;
  long long right = left + fb.width, bottom = top + fb.height;
  if (scale.Scaling()) {
    left = scale.ToWindow(FloorTo(left, scale.den));
    top = scale.ToWindow(FloorTo(top, scale.den));
    right = scale.ToWindow(CeilTo(right, scale.den));
    bottom = scale.ToWindow(CeilTo(bottom, scale.den));
  }
  return {ClampToWindowExtent(left - scroll.h.position),
          ClampToWindowExtent(top - scroll.v.position), ClampToWindowExtent(right - left),
          ClampToWindowExtent(bottom - top)};
}

// Blocks are snapped in unscrolled scaled coordinates, so each one maps to whole framebuffer
// pixels. For example, at scale 3/2 with no scroll, area x 4, width 2 gives target 3..6 and source
// x 2, width 2.
PaintBlit PaintBlitFor(const IntRect& area, const ScaleFactor& scale, const ScrollState& scroll) {
  const long long sx = scroll.h.position, sy = scroll.v.position;
  if (!scale.Scaling())
    return {area,
            {ClampToWindowExtent(area.x + sx), ClampToWindowExtent(area.y + sy), area.width,
             area.height}};
  const long long n = scale.num;
  const long long left = FloorTo(sx + area.x, n) - sx;
  const long long top = FloorTo(sy + area.y, n) - sy;
  const long long right = CeilTo(sx + area.x + area.width, n) - sx;
  const long long bottom = CeilTo(sy + area.y + area.height, n) - sy;
  PaintBlit b;
  // A block longer than the window is cut at the window's range; the source keeps the block.
  b.target = {ClampToWindowExtent(left), ClampToWindowExtent(top),
              ClampToWindowExtent(right - left), ClampToWindowExtent(bottom - top)};
  b.source = {scale.ToFramebuffer(sx + left), scale.ToFramebuffer(sy + top),
              scale.ToFramebuffer(right - left), scale.ToFramebuffer(bottom - top)};
  return b;
}
