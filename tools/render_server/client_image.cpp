#include "client_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace render_server {

void ClientImage::Pack(const Rect& r, uint8_t* out) const {
  const int bpp = format.BytesPerPixel();
  // Pixels of 32 bits in the host's own byte order are stored as they are.
  if (bpp == 4 && (format.bigEndian != 0) == (std::endian::native == std::endian::big)) {
    for (int y = r.y; y < r.y + r.height; ++y, out += size_t(r.width) * 4)
      std::memcpy(out, Row(y) + r.x, size_t(r.width) * 4);
    return;
  }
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
  // The server's own layout, whatever the depth or byte order: the values stay as they are
  // (a frame holds 0x00RRGGBB).
  if (format.redMax == 255 && format.greenMax == 255 && format.blueMax == 255 &&
      format.redShift == 16 && format.greenShift == 8 && format.blueShift == 0) {
    out.converted.clear();
    out.pixels = frame.rgb.data();
    return;
  }
  out.converted.resize(frame.rgb.size());
  out.pixels = out.converted.data();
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
    out.converted[i] = lastPixel;
  }
}

}  // namespace render_server
