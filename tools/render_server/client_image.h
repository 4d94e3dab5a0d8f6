// The screen in the client's pixel format: one pixel value per screen pixel, ready to be
// written in the client's byte order.
#pragma once

#include <cstdint>
#include <vector>

#include "frame.h"
#include "pixel_format.h"

namespace render_server {

struct ClientImage {
  int width = 0, height = 0;
  PixelFormat format;
  // The pixel values: the converted copy below, or, when the client takes the server's own
  // layout, the frame's own values (no copy of a screenful per session; valid while the frame
  // they came from is unchanged, which the session keeps by converting again after each render).
  const uint32_t* pixels = nullptr;
  std::vector<uint32_t> converted;

  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  const uint32_t* Row(int y) const { return pixels + size_t(y) * size_t(width); }
  // The rectangle's pixels, rows packed, in the client's byte order.
  void Pack(const Rect& r, uint8_t* out) const;
  void Pack(const Rect& r, Bytes& out) const;
};

void ConvertFrame(const Frame& frame, const PixelFormat& format, ClientImage& out);

}  // namespace render_server
