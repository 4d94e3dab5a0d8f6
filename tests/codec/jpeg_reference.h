// libjpeg used directly, as the reference the JPEG codecs are held against, and the bare
// tile records of "Oskel JPEG" streams as a server writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "codec_support/images.h"

namespace jpeg_reference {

using quarlin_test::Image;

struct Compression {
  int quality = 60;
  bool greyscale = false;
  bool force_baseline = false;
  int luma_h = 2, luma_v = 2;  // libjpeg's default sampling unless set
  bool set_sampling = false;
};

// Compresses RGB rows (3 bytes per pixel) the way the codecs describe it.
std::vector<uint8_t> compress_rgb(const std::vector<uint8_t>& rgb, int width, int height,
                                  const Compression& c);

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Picture decompress_rgb(const std::vector<uint8_t>& jpeg);

// The RGB bytes of an area of a 32-bit image; the edge pixels repeat beyond its right and bottom.
std::vector<uint8_t> rgb_of(const Image& image, int left = 0, int top = 0, int width = -1,
                            int height = -1);

// A tile record as a server writes it: the flag byte and the scan data (after the SOS segment)
// of the 32 x 32 tile compressed with the flag's settings, through EOI. The whole JPEG is
// returned too, for the reference decode.
std::vector<uint8_t> oskel_record(const Image& image, int left, int top, uint8_t flags,
                                  std::vector<uint8_t>* jpeg);

}  // namespace jpeg_reference
