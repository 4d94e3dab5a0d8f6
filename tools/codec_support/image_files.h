// Image files for the command-line tool and the benchmarks: PNG, PPM and PGM through QImage.
#pragma once

#include <string>
#include <vector>

#include "codec_support/images.h"
#include "codec_support/speed.h"

namespace quarlin_test {

// 32 bpp: 0x00RRGGBB little-endian (bits 24-31 zero). 16 bpp: 5-6-5 RGB. An unreadable file
// gives an image of width 0.
Image load_image_file(const std::string& path, int bpp);

// The format follows the file name's suffix; ".pgm" files get the grey value of each pixel.
// Returns false when the file cannot be written.
bool save_image_file(const Image& image, const std::string& path);

// The folder of the shared benchmark images, beside the source tree unless the build was told
// otherwise (HALVORA_IMAGE_DIR).
const char* default_image_folder();

// The synthetic benchmark images at 32 and 16 bpp, then those files of the image folder that
// are present.
std::vector<SpeedImage> benchmark_images(const std::string& folder);

}  // namespace quarlin_test
