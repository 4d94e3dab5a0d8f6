// Encode and decode speed of every codec and depth of this build, side by side with the
// reference machine's figures and, for "Raw", with a memory copy of the same bytes measured in
// the same run. Usage: bench_quarlin_codecs [image folder]
#include <cstdio>

#include "codec_support/image_files.h"
#include "codec_support/speed.h"

int main(int argc, char** argv) {
  const auto images =
      quarlin_test::benchmark_images(argc > 1 ? argv[1] : quarlin_test::default_image_folder());
  quarlin_test::SpeedOptions options;
  quarlin_test::print_speeds(stdout, quarlin_test::measure_speeds(images, options));
  return 0;
}
