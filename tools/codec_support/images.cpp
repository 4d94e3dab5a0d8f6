/*
 * Keeps a pixel buffer with optional row padding and little-endian pixel access, a seeded xorshift
 * generator, and four synthetic contents that make_image selects. The generators write only
 * through set_pixel, directly or via put_rgb, so the padding bytes stay zero. A seed fixes every
 * draw from Random and therefore the picture. compare reads both images through the same channel
 * widening to report the largest error and the PSNR.
 */
#include "codec_support/images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarlin_test {

// Example: width 3 at 32 bpp with padding 4 gives 3 * 4 + 4 = 16 bytes per line.
Image::Image(int w, int h, int depth, int padding)
    : width(w),
      height(h),
      bpp(depth),
      bytes_per_line(w * (depth / 8) + padding),
      bytes(size_t(bytes_per_line) * size_t(h), 0) {}

uint32_t Image::pixel(int x, int y) const {
  // Bytes are read little-endian: 33 22 11 00 gives 0x00112233.
  const uint8_t* p = row(y) + size_t(x) * bytes_per_pixel();
  uint32_t v = 0;
  for (int i = 0; i < bytes_per_pixel(); ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void Image::set_pixel(int x, int y, uint32_t value) {
  uint8_t* p = row(y) + size_t(x) * bytes_per_pixel();
  for (int i = 0; i < bytes_per_pixel(); ++i) p[i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> Image::packed() const {
  std::vector<uint8_t> out(packed_size());
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t(y) * packed_row(), row(y), packed_row());
  return out;
}

Image Image::from_packed(const uint8_t* data, int w, int h, int depth) {
  Image image(w, h, depth);
  // Copies width * height * pixel size bytes, since padding is 0 here, so data must hold at least
  // that many. A null data pointer leaves the image zero-filled.
  if (data && !image.bytes.empty()) std::memcpy(image.bytes.data(), data, image.bytes.size());
  return image;
}

uint32_t Random::next() {
  // The xorshift step is invertible, so a nonzero state never reaches zero; that is why the
  // constructor replaces seed 0.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
  // Keeps the top 5, 6 and 5 bits: (255, 128, 0) gives 0xF800 | 0x0400 | 0 = 0xFC00.
  return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

uint32_t rgb32(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

namespace {

uint8_t clamp8(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

void put_rgb(Image& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  image.set_pixel(x, y, image.bpp == 16 ? rgb565(r, g, b) : rgb32(r, g, b));
}

// Masking to 16 or 24 bits keeps bits 24-31 of 32-bit pixels zero.
void fill_random(Image& image, Random& rng) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.set_pixel(x, y, image.bpp == 16 ? rng.next() & 0xFFFF : rng.next() & 0xFFFFFF);
}

void fill_gradient(Image& image) {
  // span is the largest x + y, so the far corner gets 255; on a 4 x 4 image span is 6 and (1, 2)
  // gets 127. The max with 1 avoids dividing by zero on a 1 x 1 image.
  const double span = std::max(1, image.width + image.height - 2);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t v = uint8_t((x + y) * 255.0 / span);
      put_rgb(image, x, y, v, v, v);
    }
}

// Approximately normal noise from the sum of four uniform values.
double noise(Random& rng, double sigma) {
  double s = 0;
  for (int i = 0; i < 4; ++i) s += (rng.next() & 0xFFFF) / 65535.0;
  // Each uniform has variance 1/12, so the sum of four has a standard deviation of about 0.577.
  // Scaling by 1.732 brings it near 1, which makes the result's spread about sigma around mean 0.
  return (s - 2.0) * sigma * 1.732;
}

// A 12-bit slice: air outside an elliptic body is exactly 0; soft tissue around 1000 with a
// slow texture and noise; a ring of bone near 3000; two darker organs inside.
void fill_medical(Image& image, Random& rng) {
  const double cx = image.width / 2.0, cy = image.height / 2.0;
  // The max with 1.0 keeps the radii nonzero on images only a pixel or two wide.
  const double rx = std::max(1.0, image.width * 0.42), ry = std::max(1.0, image.height * 0.38);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      const double r = std::sqrt(dx * dx + dy * dy);
      double v = 0;
      if (r < 1.0) {
        v = 1000 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07) + noise(rng, 12);
        // Later tests overwrite earlier values, so the bone ring and then the two organs win over
        // tissue.
        if (r > 0.86 && r < 0.94) v = 2900 + noise(rng, 40);
        const double ox = dx + 0.35, oy = dy - 0.1;
        if (ox * ox + oy * oy < 0.04) v = 700 + noise(rng, 12);
        const double px = dx - 0.3, py = dy + 0.2;
        if (px * px + py * py < 0.02) v = 1300 + noise(rng, 12);
      }
      // Clamped to 0..4095. At 16 bpp the 12-bit value is stored as is; at 32 bpp its top 8 bits
      // become grey, so 1000 >> 4 = 62 gives 0x3E3E3E.
      const uint32_t v12 = uint32_t(std::clamp(v, 0.0, 4095.0));
      if (image.bpp == 16)
        image.set_pixel(x, y, v12);
      else
        image.set_pixel(x, y, grey32(uint8_t(v12 >> 4)));
    }
}

// Desktop-like content: a flat background, overlapping windows with title bars and borders,
// rows of glyph-like text, and a viewport with a smooth image.
void fill_screen(Image& image, Random& rng) {
  const int w = image.width, h = image.height;
  auto rect = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    // Clipped to the image, so a window reaching past the edge is drawn only in part.
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) put_rgb(image, x, y, r, g, b);
  };
  rect(0, 0, w, h, 58, 110, 165);
  rect(0, h - 28, w, h, 32, 32, 36);  // task bar
  // Between 2 and 4 windows.
  const int windows = 2 + rng.below(3);
  for (int i = 0; i < windows; ++i) {
    const int x0 = rng.below(std::max(1, w * 2 / 3)), y0 = rng.below(std::max(1, h * 2 / 3));
    // Each window is at least w / 4 wide before clipping at the right edge.
    const int x1 = std::min(w, x0 + w / 4 + rng.below(std::max(1, w / 3)));
    const int y1 = std::min(h, y0 + h / 4 + rng.below(std::max(1, h / 3)));
    rect(x0, y0, x1, y1, 128, 128, 128);
    // A 1-pixel grey border around a light interior, then a title bar of 21 rows inside the
    // border.
    rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 240, 240, 240);
    rect(x0 + 1, y0 + 1, x1 - 1, y0 + 22, 0, 84, 147);
    // Text: 5 x 7 glyphs from random bit patterns, one line every 14 pixels.
    for (int ty = y0 + 30; ty + 7 < y1 - 4; ty += 14) {
      const int line_end = x0 + 8 + rng.below(std::max(1, x1 - x0 - 16));
      for (int tx = x0 + 8; tx + 5 < std::min(line_end, x1 - 4); tx += 7) {
        if (rng.below(6) == 0) continue;  // a space
        const uint32_t glyph = rng.next();
        // A glyph has 35 cells but only 32 bits, so cells 32-34 reuse bits 0-2.
        for (int gy = 0; gy < 7; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (glyph >> ((gy * 5 + gx) % 32) & 1) put_rgb(image, tx + gx, ty + gy, 20, 20, 20);
      }
    }
  }
  // A viewport with a smooth picture in the last window's corner.
  const int vx = w / 2, vy = h / 3, vw = w / 4, vh = h / 4;
  // Drawn last, at a fixed place (w / 2, h / 3) that does not depend on the windows, so it covers
  // whatever lies there.
  for (int y = vy; y < std::min(h, vy + vh); ++y)
    for (int x = vx; x < std::min(w, vx + vw); ++x) {
      const double u = double(x - vx) / std::max(1, vw), t = double(y - vy) / std::max(1, vh);
      put_rgb(image, x, y, clamp8(255 * u), clamp8(255 * t),
              clamp8(128 + 100 * std::sin(6 * u * t)));
    }
}

void channels(const Image& image, uint32_t v, int out[3]) {
  if (image.bpp == 16) {
    // Widens each field to 0..255 with truncation: 31 gives 255, and 16 gives 16 * 255 / 31 = 131.
    out[0] = int(((v >> 11) & 31) * 255 / 31);
    out[1] = int(((v >> 5) & 63) * 255 / 63);
    out[2] = int((v & 31) * 255 / 31);
  } else {
    out[0] = int((v >> 16) & 255);
    out[1] = int((v >> 8) & 255);
    out[2] = int(v & 255);
  }
}

}  // namespace

const char* content_name(Content content) {
  switch (content) {
    case Content::random:
      return "random";
    case Content::gradient:
      return "gradient";
    case Content::medical:
      return "medical";
    case Content::screen:
      return "screen";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

const std::vector<Content>& all_contents() {
  static const std::vector<Content> contents{Content::random, Content::gradient, Content::medical,
                                             Content::screen};
  return contents;
}

Image make_image(Content content, int width, int height, int bpp, uint32_t seed, int padding) {
  Image image(width, height, bpp, padding);
  // The same seed gives the same image; the gradient draws nothing from rng.
  Random rng(seed);
  switch (content) {
    case Content::random:
      fill_random(image, rng);
      break;
    case Content::gradient:
      fill_gradient(image);
      break;
    case Content::medical:
      fill_medical(image, rng);
      break;
    case Content::screen:
      fill_screen(image, rng);
      break;
  }
  return image;
}

Difference compare(const Image& a, const Image& b) {
  Difference d;
  // Depth must match as well; on a mismatch only same_size is false, and the other fields keep
  // their defaults.
  d.same_size = a.width == b.width && a.height == b.height && a.bpp == b.bpp;
  if (!d.same_size) return d;
  double squared = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      int ca[3], cb[3];
      channels(a, a.pixel(x, y), ca);
      channels(b, b.pixel(x, y), cb);
      for (int c = 0; c < 3; ++c) {
        const int e = std::abs(ca[c] - cb[c]);
        d.max_channel_error = std::max(d.max_channel_error, e);
        squared += double(e) * e;
      }
    }
  // Compares raw bytes, so 32-bit pixels that differ only in bits 24-31 give max_channel_error 0
  // but identical false.
  d.identical = a.packed() == b.packed();
  const double n = 3.0 * a.width * a.height;
  // MSE is taken over three channels per pixel: every channel off by 1 gives MSE 1 and 10 *
  // log10(65025), about 48.13 dB. An empty image also gives infinity.
  d.psnr = squared == 0 || n == 0 ? std::numeric_limits<double>::infinity()
                                  : 10 * std::log10(255.0 * 255.0 / (squared / n));
  return d;
}

}  // namespace quarlin_test
