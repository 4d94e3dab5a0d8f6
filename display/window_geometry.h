#pragma once

// The arithmetic of the viewer window, free of widgets: the scale factor, the mapping between
// framebuffer and window coordinates, the sizing of the window on a screen's work area, the
// scroll range and the areas to repaint. The Qt window feeds it sizes and applies the results.

struct IntRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int Right() const { return x + width; }    // exclusive
  int Bottom() const { return y + height; }  // exclusive
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Intersects(const IntRect& o) const {
    return !Empty() && !o.Empty() && x < o.Right() && o.x < Right() && y < o.Bottom() &&
           o.y < Bottom();
  }
  bool operator==(const IntRect&) const = default;
};

struct IntPoint {
  int x = 0;
  int y = 0;
  bool operator==(const IntPoint&) const = default;
};

// The largest extent or coordinate the window arithmetic yields, the largest size a Qt widget
// can take. Any factor the options allow (both numbers up to 2^31 - 1) maps into this range, so
// sums of a few window coordinates never leave int.
inline constexpr int kMaxWindowExtent = (1 << 24) - 1;

// A value of 64-bit window arithmetic brought into [-kMaxWindowExtent, kMaxWindowExtent].
inline int ClampToWindowExtent(long long v) {
  return static_cast<int>(v < -kMaxWindowExtent ? -kMaxWindowExtent
                                                : (v > kMaxWindowExtent ? kMaxWindowExtent : v));
}

// Scale factor num/den, both positive; 1/1 means no scaling. The products are taken in 64 bits
// (inputs beyond 2^32 are first cut there, so they cannot overflow either) and the results
// clamped to the window's range.
struct ScaleFactor {
  int num = 1;
  int den = 1;
  bool Scaling() const { return num != den; }
  int ToWindow(long long v) const { return ClampToWindowExtent(Bounded(v) * num / den); }
  int ToFramebuffer(long long v) const { return ClampToWindowExtent(Bounded(v) * den / num); }

 private:
  static long long Bounded(long long v) {
    constexpr long long kLimit = 1LL << 32;
    return v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v);
  }
};

// The scroll state of one axis: position of the client origin in the scaled framebuffer,
// the scaled framebuffer size and the visible part.
struct ScrollAxis {
  int position = 0;
  int maximum = 0;
  int page = 0;
};

struct ScrollState {
  ScrollAxis h;
  ScrollAxis v;
};

// A framebuffer point shown in the window's client area, and back.
IntPoint FramebufferToClient(IntPoint fb, const ScaleFactor& scale, const ScrollState& scroll);
IntPoint ClientToFramebuffer(IntPoint client, const ScaleFactor& scale, const ScrollState& scroll);

// The sizes of the window frame around a client area: the caption frame on each side, the
// caption bar's own height and the thin dialog frame that may be pushed off screen.
struct FrameMetrics {
  int left = 0;
  int top = 0;  // caption included
  int right = 0;
  int bottom = 0;
  int captionHeight = 0;
  int dialogFrameWidth = 0;
  int dialogFrameHeight = 0;
};

// Where and how large the window goes: the outer rectangle, whether it keeps its frame, and
// whether it must be shown full screen.
struct WindowPlacement {
  IntRect outer;
  bool framed = true;
  bool fullScreen = false;
  // The outer size that shows the whole scaled framebuffer with the frame in use.
  int fullWidth = 0;
  int fullHeight = 0;
};

struct FitInput {
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  ScaleFactor scale;
  IntRect workArea;
  FrameMetrics frame;
  bool centre = true;
  // The window's current outer rectangle, when it can be read; kept (within the work area)
  // when centre is false.
  bool haveCurrent = false;
  IntRect current;
};

WindowPlacement ComputeFitWindowToScreen(const FitInput& in);

// Scroll bars are shown unless the window is full screen or at least its full size.
bool ScrollBarsVisible(bool fullScreen, int windowWidth, int windowHeight, int fullWidth,
                       int fullHeight);

// New scroll range after a size change: page = client size capped at the scaled framebuffer,
// maximum = scaled framebuffer, position pulled back into [0, maximum - page].
ScrollState UpdateScrollRange(const ScrollState& old, int clientWidth, int clientHeight,
                              int framebufferWidth, int framebufferHeight,
                              const ScaleFactor& scale);

// Clamps a scroll request to the range; returns the amount that can actually be scrolled.
IntPoint ClampScroll(const ScrollState& scroll, int dx, int dy);

// How far a full-screen pointer at (x, y) on a screen of the given size scrolls the view.
IntPoint EdgeScrollAmount(int x, int y, int screenWidth, int screenHeight,
                          const ScaleFactor& scale);

// Scroll-bar commands and what they move.
enum class ScrollCommand { LineBack, LineForward, PageBack, PageForward, Thumb, Other };
int ScrollCommandDelta(ScrollCommand command, const ScrollAxis& axis, int thumbPosition);

// The window area showing a changed framebuffer rectangle; when scaling, whole blocks of den
// framebuffer pixels so that the stretched blit covers every pixel touched.
IntRect InvalidationRect(const IntRect& fb, const ScaleFactor& scale, const ScrollState& scroll);

// The blit of one painted area: the window rectangle (snapped to whole blocks of num when
// scaling) and the framebuffer rectangle stretched onto it.
struct PaintBlit {
  IntRect target;
  IntRect source;
};
PaintBlit PaintBlitFor(const IntRect& area, const ScaleFactor& scale, const ScrollState& scroll);
