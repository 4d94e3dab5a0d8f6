// Cutting an area into solid rectangles over a background colour: the shared core of RRE,
// CoRRE and Hextile.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client_image.h"

namespace render_server {

struct Subrect {
  uint32_t pixel;
  int x, y, width, height;  // relative to the area
};

// The most frequent pixel value of the area.
uint32_t DominantPixel(const ClientImage& image, const Rect& area);

// Covers every pixel of the area that differs from background with solid rectangles, greedily:
// each starts at the first uncovered pixel in reading order, grows right, then down. Gives up
// (returns false) once more than limit rectangles would be needed.
bool FindSubrects(const ClientImage& image, const Rect& area, uint32_t background, size_t limit,
                  std::vector<Subrect>& out);

// Calls fn for the pieces of r, none larger than maxWidth x maxHeight, in reading order.
void ForEachPiece(const Rect& r, int maxWidth, int maxHeight,
                  const std::function<void(const Rect&)>& fn);

}  // namespace render_server
