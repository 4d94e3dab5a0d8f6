// Geometry shared by the "Oskel" tiled decoders: the image is cut into 32 x 32 tiles, in bands
// from the top and from the left within a band. Tiles at the right and bottom edges of an image
// whose size is no multiple of 32 are clipped: only their part inside the image is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quarlin_internal.h"

namespace quarlin {

constexpr int oskel_tile = 32;

struct oskel_tile_area {
  int left, top;      // in pixels
  int width, height;  // clipped to the image
};

// Calls visit(area) for every tile of a width x height image in stream order.
template <class Visit>
void for_each_oskel_tile(int width, int height, Visit visit) {
  for (int top = 0; top < height; top += oskel_tile)
    for (int left = 0; left < width; left += oskel_tile)
      visit(oskel_tile_area{left, top, std::min(oskel_tile, width - left),
                            std::min(oskel_tile, height - top)});
}

// The output bytes of pixel (i, j) of a tile, in a 32-bit image of the given width.
inline uint8_t* oskel_pixel(uint8_t* output, int width, const oskel_tile_area& a, int i, int j) {
  return output + ((size_t(a.top) + size_t(i)) * size_t(width) + size_t(a.left) + size_t(j)) * 4;
}

}  // namespace quarlin
