// Side-by-side speed figures of the codecs on this machine: every codec row and depth that has
// a coder, measured in one run together with a memory copy of the same bytes, and printed with
// the ratio to the reference machine's figures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec_support/images.h"

namespace quarlin_test {

struct SpeedImage {
  std::string name;
  Image image;
};

struct SpeedRow {
  std::string image;
  uint32_t codec = 0;
  int bpp = 0;
  int encode_result = -1;
  int decode_result = -1;
  double encode_mpps = 0;  // megapixels per second, best run
  double decode_mpps = 0;
  double reference_encode_mpps = 0;
  double reference_decode_mpps = 0;
  double compression = 0;  // image at 3 bytes per pixel / stream size, as in the reference table
  double memcpy_mpps = 0;  // a copy of the same bytes, for "Raw"
};

struct SpeedOptions {
  double seconds_per_figure = 0.25;  // each figure keeps the best of the runs in this time
  int min_runs = 3;
  bool with_entropy = true;  // also "Raw" through each built entropy back-end
};

// The codec identifiers worth measuring: one per row with a coder, plus "Raw" with each
// back-end.
std::vector<uint32_t> measurable_codecs(bool with_entropy);

std::vector<SpeedRow> measure_speeds(const std::vector<SpeedImage>& images,
                                     const SpeedOptions& options);

// The synthetic images of the benchmarks: a 1920 x 1080 screen and a 2048 x 2048 grey slice.
std::vector<SpeedImage> standard_speed_images(int bpp);

void print_speeds(std::FILE* out, const std::vector<SpeedRow>& rows);

}  // namespace quarlin_test
