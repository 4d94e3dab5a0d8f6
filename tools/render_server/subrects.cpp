/*
 * Helpers shared by the rectangle-based encodings: choosing a background by frequency, covering
 * the other pixels with one-colour rectangles, and splitting a large area into bounded tiles.
 */
#include "subrects.h"

#include <algorithm>
#include <unordered_map>

namespace render_server {

uint32_t DominantPixel(const ClientImage& image, const Rect& area) {
  std::unordered_map<uint32_t, uint32_t> counts;
  // Ties go to the value that reached the top count first, because best changes only on a strictly
  // larger count.
  uint32_t best = image.At(area.x, area.y), bestCount = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const uint32_t* row = image.Row(y);
    for (int x = area.x; x < area.x + area.width; ++x) {
      const uint32_t n = ++counts[row[x]];
      if (n > bestCount) {
        bestCount = n;
        best = row[x];
      }
    }
  }
  return best;
}

bool FindSubrects(const ClientImage& image, const Rect& area, uint32_t background, size_t limit,
                  std::vector<Subrect>& out) {
  out.clear();
  const int w = area.width, h = area.height;
  // Marks pixels already inside an emitted subrect. Example: in a 3x2 area whose columns 1 and 2
  // are colour A, the scan starts at (1,0), grows right to 3, then down to 2, giving one subrect A
  // at 1,0, 2x2.
  std::vector<uint8_t> covered(size_t(w) * size_t(h), 0);
  auto pixel = [&](int x, int y) { return image.At(area.x + x, area.y + y); };
  auto open = [&](int x, int y, uint32_t p) {
    return !covered[size_t(y) * w + x] && pixel(x, y) == p;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixel(x, y);
      if (p == background || covered[size_t(y) * w + x]) continue;
      // Checked before the push, so out holds exactly limit subrects when false is returned.
      if (out.size() >= limit) return false;
      int right = x + 1;
      while (right < w && open(right, y, p)) ++right;
      int bottom = y + 1;
      for (; bottom < h; ++bottom) {
        bool whole = true;
        for (int i = x; i < right && whole; ++i) whole = open(i, bottom, p);
        if (!whole) break;
      }
      for (int j = y; j < bottom; ++j) std::fill_n(&covered[size_t(j) * w + x], right - x, 1);
      out.push_back({p, x, y, right - x, bottom - y});
    }
  }
  return true;
}

void ForEachPiece(const Rect& r, int maxWidth, int maxHeight,
                  const std::function<void(const Rect&)>& fn) {
  // The last piece takes the remainder: width 1100 with maxWidth 512 gives pieces 512, 512 and 76
  // wide.
  for (int y = r.y; y < r.y + r.height; y += maxHeight)
    for (int x = r.x; x < r.x + r.width; x += maxWidth)
      fn({x, y, std::min(maxWidth, r.x + r.width - x), std::min(maxHeight, r.y + r.height - y)});
}

}  // namespace render_server
