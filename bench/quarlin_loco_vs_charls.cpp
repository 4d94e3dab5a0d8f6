// "LOCO" next to CharLS on the same 8-bit planes: LOCO codes a 32-bit image as three planes
// (G, R-G, B-G); CharLS codes those three planes as one lossless JPEG-LS image of three
// components, planar. Both are measured in one run, in samples per second, with their sizes.
// Usage: bench_quarlin_loco_vs_charls [seconds per figure]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quarlin.h"
#include "codec_support/images.h"

#ifdef HALVORA_HAVE_CHARLS
#include <charls/charls.h>
#endif

#include "bench/cpu_timer.h"
#include "bench/image_set.h"

namespace {

using bench::thread_seconds;

using quarlin_test::Content;
using quarlin_test::Image;

// Set from the first argument in main, but never below 0.05 seconds.
double seconds_per_figure = 0.5;

template <class Fn>
double best_seconds(Fn&& fn) {
  return bench::best_seconds(fn, seconds_per_figure);
}

// Splits a 32-bit image into three planes of width*height bytes, in the order G, R-G, B-G, with
// the differences taken modulo 256; for pixel 0x00A0C030, g = 0xC0, R-G = 0xA0-0xC0 = 0xE0 and B-G
// = 0x30-0xC0 = 0x70.
std::vector<uint8_t> planes_of(const Image& image) {
  const size_t n = size_t(image.width) * size_t(image.height);
  std::vector<uint8_t> planes(3 * n);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.pixel(x, y);
      const size_t i = size_t(y) * size_t(image.width) + size_t(x);
      const auto g = uint8_t(p >> 8);
      planes[i] = g;
      planes[n + i] = uint8_t((p >> 16) - g);
      planes[2 * n + i] = uint8_t(p - g);
    }
  return planes;
}

// Best encode and decode times, the coded size and whether the round trip gave back the input.
struct Figures {
  double encode_seconds = 0, decode_seconds = 0;
  size_t bytes = 0;
  bool exact = false;
};

Figures measure_loco(const Image& image) {
  Figures f;
  // The stream buffer is twice the packed image plus 64 KiB.
  std::vector<uint8_t> stream(image.packed_size() * 2 + 65536);
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_destination* dst = quarlin_memory_destination_new(stream.data(), stream.size());
  ctx->destination = dst;
  int rc = 0;
  f.encode_seconds = best_seconds([&] {
    rc |= quarlin_encode_simple(ctx, 0x80, image.bytes.data(), image.width, image.height,
                                image.bytes_per_line, 32);
  });
  // The size is whatever total_out reports once the timed encodes are done.
  f.bytes = size_t(dst->total_out);
  std::vector<uint8_t> output(image.packed_size());
  quarlin_source* src = quarlin_memory_source_new(stream.data(), f.bytes);
  ctx->source = src;
  int w = 0, h = 0, bpp = 0;
  f.decode_seconds = best_seconds([&] {
    rc |= quarlin_decode(ctx, nullptr, 0, 0, 0, output.data(), output.size(), &w, &h, &bpp);
  });
  // Exact only if every encode and decode returned 0 and the decoded pixels equal the packed
  // image.
  f.exact = rc == 0 && output == image.packed();
  quarlin_memory_source_free(src);
  quarlin_memory_destination_free(dst);
  quarlin_free_context(ctx);
  return f;
}

#ifdef HALVORA_HAVE_CHARLS
Figures measure_charls(const std::vector<uint8_t>& planes, int width, int height) {
  Figures f;
  // Three 8-bit components; interleave mode none below makes CharLS read the planes one after
  // another, as planes_of lays them out.
  const charls::frame_info info{uint32_t(width), uint32_t(height), 8, 3};
  std::vector<uint8_t> encoded;
  f.encode_seconds = best_seconds([&] {
    charls::jpegls_encoder encoder;
    encoder.frame_info(info).interleave_mode(charls::interleave_mode::none);
    // Random planes code to more than eight bits a sample, beyond CharLS's own estimate.
    encoded.resize(2 * planes.size() + 65536);
    encoder.destination(encoded);
    // encode returns the bytes written; the buffer is grown again at the start of each run because
    // the previous run shrank it.
    encoded.resize(encoder.encode(planes));
  });
  f.bytes = encoded.size();
  std::vector<uint8_t> decoded(planes.size());
  f.decode_seconds = best_seconds([&] {
    charls::jpegls_decoder decoder;
    decoder.source(encoded).read_header();
    decoder.decode(decoded);
  });
  f.exact = decoded == planes;
  return f;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) seconds_per_figure = std::max(0.05, std::atof(argv[1]));
  const std::vector<quarlin_test::SpeedImage> images =
      bench::image_set({Content::screen, Content::medical, Content::gradient, Content::random});

  std::printf("LOCO vs CharLS, lossless, the same three 8-bit planes; Msamples/s (best of runs)\n");
  std::printf("%-24s %9s %9s %7s | %9s %9s %7s | %10s %10s\n", "image", "LOCO enc", "CharLS",
              "ratio", "LOCO dec", "CharLS", "ratio", "LOCO bytes", "CharLS");
  bool all_exact = true;
  for (const quarlin_test::SpeedImage& n : images) {
    // Three samples per pixel, one per plane, for both coders.
    const double samples = 3.0 * n.image.width * n.image.height;
    const Figures loco = measure_loco(n.image);
    all_exact &= loco.exact;
#ifdef HALVORA_HAVE_CHARLS
    const Figures charls = measure_charls(planes_of(n.image), n.image.width, n.image.height);
    all_exact &= charls.exact;
    std::printf("%-24s %9.1f %9.1f %7.2f | %9.1f %9.1f %7.2f | %10zu %10zu\n", n.name.c_str(),
                samples / loco.encode_seconds / 1e6, samples / charls.encode_seconds / 1e6,
                charls.encode_seconds / loco.encode_seconds, samples / loco.decode_seconds / 1e6,
                samples / charls.decode_seconds / 1e6, charls.decode_seconds / loco.decode_seconds,
                loco.bytes, charls.bytes);
#else
    (void)planes_of;
    // Without CharLS only the LOCO figures are printed, with dashes in its columns.
    std::printf("%-24s %9.1f %9s %7s | %9.1f %9s %7s | %10zu %10s\n", n.name.c_str(),
                samples / loco.encode_seconds / 1e6, "-", "-", samples / loco.decode_seconds / 1e6,
                "-", "-", loco.bytes, "-");
#endif
  }
  std::printf("ratio = LOCO speed / CharLS speed (goal for decode: >= 1.00)\n");
  // Any round trip that was not exact makes the exit status 1, after the table has been printed.
  if (!all_exact) {
    std::printf("ERROR: a round trip was not exact\n");
    return 1;
  }
  return 0;
}
