// One screen image of the server: 0x00RRGGBB per pixel, rows packed.
#pragma once

#include <cstdint>
#include <vector>

#include "wire.h"

namespace render_server {

struct Frame {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;

  Frame() = default;
  Frame(int w, int h, uint32_t fill = 0) : width(w), height(h), rgb(size_t(w) * size_t(h), fill) {}
  // A black w x h frame in the memory this one already has, when it is large enough.
  void Reset(int w, int h) {
    width = w;
    height = h;
    rgb.assign(size_t(w) * size_t(h), 0);
  }
  uint32_t& At(int x, int y) { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  const uint32_t* Ptr(int x, int y) const { return &rgb[size_t(y) * size_t(width) + size_t(x)]; }
  void Fill(const Rect& r, uint32_t colour);
};

inline uint32_t Grey(int v) {
  const uint32_t c = static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  return c * 0x010101u;
}

// The part of r inside a width x height screen.
Rect Clip(const Rect& r, int width, int height);

}  // namespace render_server
