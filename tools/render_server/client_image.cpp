#include "client_image.h"

#include <unordered_map>

namespace render_server {

void ClientImage::Pack(const Rect& r, uint8_t* out) const {
  const int bpp = format.BytesPerPixel();
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uint32_t* row = Row(y) + r.x;
    for (int x = 0; x < r.width; ++x, out += bpp) format.Store(out, row[x]);
  }
}

void ClientImage::Pack(const Rect& r, Bytes& out) const {
  const size_t at = out.size();
  out.resize(at + size_t(r.Area()) * size_t(format.BytesPerPixel()));
  Pack(r, out.data() + at);
}

void ConvertFrame(const Frame& frame, const PixelFormat& format, ClientImage& out) {
  out.width = frame.width;
  out.height = frame.height;
  out.format = format;
  out.pixels.resize(frame.rgb.size());
  // Screens of this kind hold few distinct colours (grey levels above all), so the conversion
  // is looked up rather than computed per pixel.
  std::unordered_map<uint32_t, uint32_t> seen;
  uint32_t lastRgb = 0, lastPixel = format.FromRgb(0);
  for (size_t i = 0; i < frame.rgb.size(); ++i) {
    const uint32_t rgb = frame.rgb[i];
    if (rgb != lastRgb) {
      auto [it, added] = seen.try_emplace(rgb, 0);
      if (added) it->second = format.FromRgb(rgb);
      lastRgb = rgb;
      lastPixel = it->second;
    }
    out.pixels[i] = lastPixel;
  }
}

}  // namespace render_server
