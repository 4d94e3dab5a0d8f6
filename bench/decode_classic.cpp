// The classic rectangle decoders on recorded updates of screen content, next to a plain
// memcpy of the same pixels into a framebuffer of the same size, in one run.
#include "bench/decoder_bench.h"

using namespace decoder_bench;

namespace {

constexpr int kBand = 64;  // rows per Raw rectangle

// Bands of columns [left, right) of the screen.
Stream RawStream(const Screen& s, int bpp, int left, int right) {
  Stream out;
  for (int y = 0; y < s.height; y += kBand) {
    const int h = std::min(kBand, s.height - y);
    out.Header(left, y, right - left, h, 0);
    for (int r = 0; r < h; ++r)
      for (int x = left; x < right; ++x) out.Pixel(s.At(x, y + r), bpp);
  }
  return out;
}

// A plain Hextile encoder: solid tiles as a background, two-colour tiles as runs of the
// foreground, others with coloured runs when that is shorter than raw pixels.
void HextileTile(Stream& out, const Screen& s, int tx, int ty, int tw, int th, int bpp,
                 uint32_t& background, bool& haveBackground) {
  std::vector<uint32_t> colours;
  for (int y = ty; y < ty + th; ++y)
    for (int x = tx; x < tx + tw; ++x)
      if (std::find(colours.begin(), colours.end(), s.At(x, y)) == colours.end() &&
          colours.size() < 3)
        colours.push_back(s.At(x, y));
  const uint32_t bg = colours[0];
  struct Run {
    uint32_t colour;
    int x, y, w;
  };
  std::vector<Run> runs;
  for (int y = ty; y < ty + th; ++y)
    for (int x = tx; x < tx + tw;) {
      const uint32_t c = s.At(x, y);
      int w = 1;
      while (x + w < tx + tw && s.At(x + w, y) == c) ++w;
      if (c != bg) runs.push_back({c, x - tx, y - ty, w});
      x += w;
    }
  const bool two = colours.size() <= 2;
  const size_t subrectBytes = runs.size() * (two ? 2 : bpp + 2);
  if (runs.size() > 255 || subrectBytes >= size_t(tw) * th * bpp) {
    out.U8(1);
    for (int y = ty; y < ty + th; ++y)
      for (int x = tx; x < tx + tw; ++x) out.Pixel(s.At(x, y), bpp);
    haveBackground = false;
    return;
  }
  uint8_t sub = 0;
  if (!haveBackground || bg != background) sub |= 2;
  if (!runs.empty()) sub |= two ? (4 | 8) : (8 | 16);
  out.U8(sub);
  if (sub & 2) out.Pixel(bg, bpp);
  if (runs.empty()) {
    background = bg, haveBackground = true;
    return;
  }
  if (two) out.Pixel(runs[0].colour, bpp);
  out.U8(uint8_t(runs.size()));
  for (const Run& r : runs) {
    if (!two) out.Pixel(r.colour, bpp);
    out.U8(uint8_t(r.x << 4 | r.y));
    out.U8(uint8_t((r.w - 1) << 4));
  }
  background = bg, haveBackground = true;
}

Stream HextileStream(const Screen& s, int bpp) {
  Stream out;
  for (int y = 0; y < s.height; y += kBand) {
    const int h = std::min(kBand, s.height - y);
    out.Header(0, y, s.width, h, 5);
    uint32_t background = 0;
    bool haveBackground = false;
    for (int ty = y; ty < y + h; ty += 16)
      for (int tx = 0; tx < s.width; tx += 16)
        HextileTile(out, s, tx, ty, std::min(16, s.width - tx), std::min(16, y + h - ty), bpp,
                    background, haveBackground);
  }
  return out;
}

// The reference: the same pixels copied row by row into a framebuffer-sized buffer.
double MemcpySeconds(const Screen& s, int bpp, const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> target(packed.size());
  const size_t row = size_t(s.width) * bpp;
  return Timed([&] {
    for (int y = 0; y < s.height; ++y)
      std::memcpy(target.data() + y * row, packed.data() + y * row, row);
  });
}

}  // namespace

int main() {
  std::printf(
      "Classic rectangle decoders vs memcpy of the same pixels (best of 7 in turns, one run)\n");
  for (const char* file : {"desktop-1080p-rgb.png", "ct-slice-1080p-grey8.png"}) {
    const Screen screen = LoadScreen(file);
    for (const PixelFormat& format : {pixel_formats::k32Bit, pixel_formats::k16Bit}) {
      const int bpp = format.BytesPerPixel();
      Screen s = screen;
      if (bpp == 2)
        for (auto& p : s.pixels)
          p = ((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31);
      std::vector<uint8_t> packed;
      for (uint32_t p : s.pixels)
        for (int i = 0; i < bpp; ++i) packed.push_back(uint8_t(p >> (8 * i)));
      Bench bench(s.width, s.height, format);
      const std::string content = std::string(file) + (bpp == 2 ? " 16bpp" : " 32bpp");
      // A window's area, its rows apart in the framebuffer, beside the whole screen's width.
      const Stream raw = RawStream(s, bpp, 0, s.width),
                   window = RawStream(s, bpp, s.width / 8, s.width * 7 / 8),
                   hextile = HextileStream(s, bpp);
      const auto reference = [&] { return MemcpySeconds(s, bpp, packed); };
      for (const auto& [name, stream] : {std::pair<const char*, const Stream&>{"Raw", raw},
                                         {"Raw, window", window},
                                         {"Hextile", hextile}}) {
        const Pair best = BestInTurns(
            7, [&] { return bench.Decode(stream); }, reference);
        PrintRow(name, content, stream.pixels, best.ours, "memcpy", best.theirs);
        PrintReceiveCeiling(bench, stream, best.theirs);
        PrintMapShare(bench, stream);
      }
      std::printf("%-18s %-26s %zu bytes on the wire (raw %zu)\n", "", "", hextile.bytes.size(),
                  raw.bytes.size());
    }
  }
  return 0;
}
