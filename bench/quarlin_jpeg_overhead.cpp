// Decoding a JPEG codec stream through the Quarlin library next to libjpeg-turbo decoding the
// same JFIF data alone, in one run: the difference is the codec's own overhead (stream header,
// payload framing, the managers over the Quarlin source, the copy into 32-bit pixels).
// Usage: bench_quarlin_jpeg_overhead [seconds per figure]
#include <algorithm>
#include <utility>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

#include "quarlin.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

#include "bench/cpu_timer.h"
#include "bench/image_set.h"

namespace {

using bench::thread_seconds;

using quarlin_test::Content;
using quarlin_test::Image;

double seconds_per_figure = 0.5;

// Best times of operations run in turn, so that all see the same load of the machine.
std::vector<double> best_seconds(const std::vector<std::function<void()>>& operations) {
  using clock = std::chrono::steady_clock;
  std::vector<double> best(operations.size(), 1e30);
  const auto start = clock::now();
  for (int runs = 0; runs < 5 || std::chrono::duration<double>(clock::now() - start).count() <
                                     double(operations.size()) * seconds_per_figure;
       ++runs) {
    for (size_t i = 0; i < operations.size(); ++i) {
      const double t0 = thread_seconds();
      operations[i]();
      best[i] = std::min(best[i], std::max(thread_seconds() - t0, 1e-9));
    }
  }
  return best;
}

// libjpeg-turbo alone: the JFIF datastream from memory into rows of RGB (3 bytes a pixel) or of
// 32-bit pixels (libjpeg's own B, G, R, X order), as an application would.
void libjpeg_decode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& rgb,
                    J_COLOR_SPACE space, int pixel_bytes) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = space;
  jpeg_start_decompress(&cinfo);
  const size_t row = size_t(cinfo.output_width) * size_t(pixel_bytes);
  rgb.resize(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[4];
    for (int i = 0; i < 4; ++i)
      rows[i] =
          rgb.data() + row * std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
    jpeg_read_scanlines(&cinfo, rows, 4);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) seconds_per_figure = std::max(0.05, std::atof(argv[1]));
  const std::vector<quarlin_test::SpeedImage> images =
      bench::image_set({Content::screen, Content::medical, Content::gradient});

  const struct {
    const char* name;
    uint32_t id;
  } codecs[] = {{"JPEG q60", 0x2000},
                {"JPEG q30", 0x8000},
                {"JPEG grey q30", 0x10000},
                {"JPEG q60 + lzo", 0x10002000}};

  std::printf(
      "JPEG codec decode vs libjpeg-turbo alone on the same data; Mpixels/s (best of runs)\n");
  std::printf("%-24s %-15s %9s %9s %9s %10s %10s\n", "image", "codec", "codec", "libjpeg",
              "lj 32bit", "overhead", "vs 32bit");
  std::vector<double> overheads;  // without entropy back-end
  for (const quarlin_test::SpeedImage& n : images)
    for (const auto& c : codecs) {
      const quarlin_test::Encoded encoded = quarlin_test::encode(c.id, n.image);
      if (encoded.result != QUARLIN_OK) {
        std::printf("%-24s %-15s encode failed: %d\n", n.name.c_str(), c.name, encoded.result);
        return 1;
      }
      // The JFIF datastream inside the payload, decompressed once where a back-end is used.
      const quarlin_test::Encoded plain = quarlin_test::encode(c.id & 0x0FFFFFFF, n.image);
      const std::vector<uint8_t> jfif = quarlin_test::payload_of(plain.stream);

      quarlin_ctx* ctx = quarlin_new_context(0);
      std::vector<uint8_t> output(n.image.packed_size());
      int w, h, bpp, rc = 0;
      std::vector<uint8_t> rgb, bgrx;
      const std::vector<double> t = best_seconds({
          [&] {
            quarlin_source* src =
                quarlin_memory_source_new(encoded.stream.data(), encoded.stream.size());
            ctx->source = src;
            rc |= quarlin_decode(ctx, nullptr, 0, 0, 0, output.data(), output.size(), &w, &h, &bpp);
            quarlin_memory_source_free(src);
          },
          [&] { libjpeg_decode(jfif, rgb, JCS_RGB, 3); },
          [&] { libjpeg_decode(jfif, bgrx, JCS_EXT_BGRX, 4); },
      });
      quarlin_free_context(ctx);
      if (rc != QUARLIN_OK) {
        std::printf("%-24s %-15s decode failed\n", n.name.c_str(), c.name);
        return 1;
      }
      const double pixels = double(n.image.width) * n.image.height;
      const double overhead = (t[0] / t[1] - 1) * 100;
      if (!(c.id >> 28)) overheads.push_back(overhead);
      std::printf("%-24s %-15s %9.1f %9.1f %9.1f %9.1f%% %9.1f%%\n", n.name.c_str(), c.name,
                  pixels / t[0] / 1e6, pixels / t[1] / 1e6, pixels / t[2] / 1e6, overhead,
                  (t[0] / t[2] - 1) * 100);
    }
  std::printf(
      "overhead = codec time / libjpeg RGB time - 1; \"vs 32bit\": against libjpeg writing 32-bit "
      "pixels\n"
      "itself (whose filler byte would overwrite the top byte the codec must keep)\n");
  std::sort(overheads.begin(), overheads.end());
  std::printf("overhead without entropy back-end: median %.1f%%, largest %.1f%% (goal: < 10%%)\n",
              overheads[overheads.size() / 2], overheads.back());
  std::printf(
      "what is left is mostly the reading of the output's earlier pixels, whose top bytes the "
      "codec keeps\n");
  return 0;
}
