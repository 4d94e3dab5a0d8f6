// The window arithmetic of one view of a session, and what must hold of its results for any
// scale factor the options accept (both numbers 1 to 2^31 - 1), any framebuffer a server can
// announce (up to 65535 x 65535), any work area and frame, any earlier scroll state and any
// request: every size, position and rectangle stays inside the window's range, the scroll state
// stays consistent, and the areas repainted cover what changed wherever the window's range
// allows it.
//
// A view can also be read from fuzz input bytes (ReadView): scale numerator and denominator (4
// bytes each; the sign bit is dropped and 0 read as 1), framebuffer width and height (2 each),
// work area x, y (signed) and width, height (2 each), the frame's seven sizes (1 each), a flags
// byte (bit 0: centre, bit 1: a current window rectangle is known), the current rectangle (2
// bytes each, x and y signed), the client size (2 each), the earlier scroll positions and a
// scroll request (4 each, signed), a changed framebuffer rectangle and a painted window
// rectangle (2 bytes each), a pointer in the client area (2 each, signed) and the screen size (2
// each). Big-endian; bytes past the input's end read as 0.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/window_geometry.h"

namespace geometry_fuzz {

struct View {
  ScaleFactor scale;
  FitInput fit;  // its scale is set from the one above
  IntPoint client;
  ScrollState scroll;  // before the client size changed
  IntPoint scrollBy;
  IntRect changed;  // in the framebuffer
  IntRect painted;  // in the window
  IntPoint pointer;
  IntPoint screen;
};

inline void Check(bool holds) {
  if (!holds) std::abort();
}

inline bool InRange(long long v) { return v >= -kMaxWindowExtent && v <= kMaxWindowExtent; }
inline bool InRange(const IntRect& r) {
  return InRange(r.x) && InRange(r.y) && InRange(r.width) && InRange(r.height);
}
inline bool InRange(const IntPoint& p) { return InRange(p.x) && InRange(p.y); }

inline void CheckAxis(const ScrollAxis& a) {
  Check(a.maximum >= 0 && a.maximum <= kMaxWindowExtent);
  Check(a.page >= 0 && a.page <= a.maximum);
  Check(a.position >= 0 && a.position <= a.maximum - a.page);
}

// The changed framebuffer span [begin, end) of one axis is inside the repainted window span,
// once the whole scaled block around it fits the window's range.
inline void CheckCovers(long long begin, long long end, int shownBegin, int shownLength,
                        const ScaleFactor& f, int position) {
  if (end <= begin) return;
  if ((end + f.den) * f.num / f.den > kMaxWindowExtent) return;
  const long long first = begin * f.num / f.den - position;             // rounded down
  const long long last = (end * f.num + f.den - 1) / f.den - position;  // rounded up
  Check(shownBegin <= first && static_cast<long long>(shownBegin) + shownLength >= last);
}

// The painted window span [begin, end) of one axis is inside the blit's target, when blocks of
// num window pixels around it fit the window's range.
inline void CheckBlitCovers(long long begin, long long end, int targetBegin, int targetLength,
                            const ScaleFactor& f) {
  if (end <= begin || end + 2LL * f.num > kMaxWindowExtent) return;
  Check(targetBegin <= begin && static_cast<long long>(targetBegin) + targetLength >= end);
}

inline void CheckView(View v) {
  const ScaleFactor& f = v.scale;
  v.fit.scale = f;
  const WindowPlacement p = ComputeFitWindowToScreen(v.fit);
  Check(InRange(p.outer) && p.outer.width >= 0 && p.outer.height >= 0);

  const int fbWidth = v.fit.framebufferWidth, fbHeight = v.fit.framebufferHeight;
  ScrollState s = UpdateScrollRange(v.scroll, v.client.x, v.client.y, fbWidth, fbHeight, f);
  CheckAxis(s.h);
  CheckAxis(s.v);
  const IntPoint d = ClampScroll(s, v.scrollBy.x, v.scrollBy.y);
  s.h.position += d.x;
  s.v.position += d.y;
  CheckAxis(s.h);
  CheckAxis(s.v);

  const IntRect shown = InvalidationRect(v.changed, f, s);
  Check(InRange(shown));
  if (v.changed.width > 0 && v.changed.height > 0) {
    CheckCovers(v.changed.x, v.changed.Right(), shown.x, shown.width, f, s.h.position);
    CheckCovers(v.changed.y, v.changed.Bottom(), shown.y, shown.height, f, s.v.position);
  }

  const PaintBlit b = PaintBlitFor(v.painted, f, s);
  Check(InRange(b.target) && InRange(b.source));
  CheckBlitCovers(v.painted.x, v.painted.Right(), b.target.x, b.target.width, f);
  CheckBlitCovers(v.painted.y, v.painted.Bottom(), b.target.y, b.target.height, f);

  const IntPoint fb = ClientToFramebuffer(v.pointer, f, s);
  Check(InRange(fb));
  if (v.pointer.x >= 0) Check(fb.x >= 0);
  if (v.pointer.y >= 0) Check(fb.y >= 0);
  Check(InRange(FramebufferToClient(fb, f, s)));
  Check(InRange(EdgeScrollAmount(v.pointer.x, v.pointer.y, v.screen.x, v.screen.y, f)));
}

// Reads big-endian numbers off a fuzz input; bytes past its end read as 0.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  uint32_t Unsigned(int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i, ++at_)
      v = (v << 8) | (at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_]) : 0u);
    return v;
  }
  int U8() { return static_cast<int>(Unsigned(1)); }
  int U16() { return static_cast<int>(Unsigned(2)); }
  int I16() { return static_cast<int16_t>(Unsigned(2)); }
  int I32() { return static_cast<int32_t>(Unsigned(4)); }
  int Factor() {
    const int v = static_cast<int>(Unsigned(4) & 0x7FFFFFFFu);
    return v == 0 ? 1 : v;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

inline View ReadView(const std::string& bytes) {
  Reader r(bytes);
  View v;
  v.scale.num = r.Factor();
  v.scale.den = r.Factor();
  v.fit.framebufferWidth = r.U16();
  v.fit.framebufferHeight = r.U16();
  v.fit.workArea = {r.I16(), r.I16(), r.U16(), r.U16()};
  v.fit.frame = {r.U8(), r.U8(), r.U8(), r.U8(), r.U8(), r.U8(), r.U8()};
  const int flags = r.U8();
  v.fit.centre = (flags & 1) != 0;
  v.fit.haveCurrent = (flags & 2) != 0;
  v.fit.current = {r.I16(), r.I16(), r.U16(), r.U16()};
  v.client = {r.U16(), r.U16()};
  v.scroll.h.position = r.I32();
  v.scroll.v.position = r.I32();
  v.scrollBy = {r.I32(), r.I32()};
  v.changed = {r.U16(), r.U16(), r.U16(), r.U16()};
  v.painted = {r.U16(), r.U16(), r.U16(), r.U16()};
  v.pointer = {r.I16(), r.I16()};
  v.screen = {r.U16(), r.U16()};
  return v;
}

}  // namespace geometry_fuzz
