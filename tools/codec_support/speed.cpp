/*
 * Benchmarks each measurable codec on each image whose depth it can both encode and decode.
 * measure encodes once to check the result, then times the best of repeated encodes into a memory
 * destination. It decodes the produced stream the same way, and for codec 0 it also times a plain
 * row copy. Difference codecs get a previous frame derived from the image. The results go into
 * SpeedRow records, which print_speeds sets against the library's reference figures.
 */
#include "codec_support/speed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "codec_support/streams.h"
#include "quarlin.h"

namespace quarlin_test {

namespace {

using clock_type = std::chrono::steady_clock;

// Runs fn repeatedly for the given time (at least min_runs times) and returns the best time of
// one run in seconds.
template <typename Fn>
double best_run(const SpeedOptions& options, Fn&& fn) {
  // The final max with 1e-9 means callers never divide by zero.
  double best = 1e30;
  const auto start = clock_type::now();
  for (int runs = 0;; ++runs) {
    const auto t0 = clock_type::now();
    fn();
    const double t = std::chrono::duration<double>(clock_type::now() - t0).count();
    best = std::min(best, t);
    const double spent = std::chrono::duration<double>(clock_type::now() - start).count();
    // Stops only when both at least min_runs runs and seconds_per_figure seconds are reached: with
    // 3 and 0.25, a 1 s call runs 3 times and a 0.01 s call runs about 25 times.
    if (runs + 1 >= options.min_runs && spent >= options.seconds_per_figure) break;
  }
  return std::max(best, 1e-9);
}

// A previous frame for the difference codecs: the image with a band of rows changed.
Image previous_of(const Image& image) {
  Image previous = image;
  // XORs the pixel bytes of rows height / 3 up to height / 2: rows 360 to 539 for 1080 rows.
  for (int y = image.height / 3; y < image.height / 2; ++y)
    for (size_t i = 0; i < image.packed_row(); ++i) previous.row(y)[i] ^= 0x15;
  return previous;
}

struct ContextFree {
  void operator()(quarlin_ctx* c) const { quarlin_free_context(c); }
};

SpeedRow measure(const SpeedImage& source, uint32_t codec, const SpeedOptions& options) {
  const Image& image = source.image;
  SpeedRow row;
  row.image = source.name;
  row.codec = codec;
  row.bpp = image.bpp;
  // No codec-row bits but some entropy bits means "Raw" through that back-end, measured against
  // the back-end's own figure.
  double encode_ref = 0, decode_ref = 0;
  // A back-end's own figure stands for "Raw" through it.
  if ((codec & QUARLIN_CODEC_MASK) == 0 && (codec & QUARLIN_ENTROPY_MASK) != 0)
    quarlin_entropy_reference_speed(codec, &encode_ref, &decode_ref);
  else
    quarlin_reference_speed(quarlin_codec_row(codec), &encode_ref, &decode_ref);
  // Reference figures are in pixels per second, converted here to megapixels.
  row.reference_encode_mpps = encode_ref / 1e6;
  row.reference_decode_mpps = decode_ref / 1e6;
  const double pixels = double(image.width) * image.height;
  const bool difference = quarlin_is_difference(codec);
  const Image previous = difference ? previous_of(image) : Image();
  const Image* prev = difference ? &previous : nullptr;

  std::unique_ptr<quarlin_ctx, ContextFree> encoder(quarlin_new_context(0)),
      decoder(quarlin_new_context(0));
  std::vector<uint8_t> buffer(roomy_capacity(image));
  quarlin_destination* sink = quarlin_memory_destination_new(buffer.data(), buffer.size());
  encoder->destination = sink;
  auto encode_once = [&] {
    row.encode_result =
        quarlin_encode(encoder.get(), codec, image.bytes.data(),
                       prev ? prev->bytes.data() : nullptr, 0, 0, image.width, image.height,
                       image.bytes_per_line, prev ? prev->bytes_per_line : 0, image.bpp, 0, 0);
  };
  // One untimed encode checks the result first; on failure the encode and decode speeds stay 0.
  encode_once();
  if (row.encode_result == QUARLIN_OK) {
    row.encode_mpps = pixels / best_run(options, encode_once) / 1e6;
    const size_t size = size_t(sink->total_out);
    // Example: 1920 x 1080 at 3 bytes per pixel is 6,220,800 bytes, so a 1,000,000-byte stream
    // gives a ratio of about 6.22.
    row.compression = 3.0 * pixels / double(size);
    std::vector<uint8_t> output(image.packed_size());
    quarlin_source* src = quarlin_memory_source_new(buffer.data(), size);
    decoder->source = src;
    auto decode_once = [&] {
      int w, h, bpp;
      row.decode_result = quarlin_decode(decoder.get(), prev ? prev->bytes.data() : nullptr,
                                         image.width, image.height, prev ? prev->bytes_per_line : 0,
                                         output.data(), output.size(), &w, &h, &bpp);
    };
    decode_once();
    if (row.decode_result == QUARLIN_OK)
      row.decode_mpps = pixels / best_run(options, decode_once) / 1e6;
    quarlin_memory_source_free(src);
  }
  // Freed only after decoding, because the source reads the same buffer the destination wrote.
  quarlin_memory_destination_free(sink);

  // Codec 0 is plain "Raw", so it alone also gets a memory-copy figure.
  if (codec == 0) {
    // The same bytes copied row by row from the image into a packed buffer, as Raw must.
    std::vector<uint8_t> copy(image.packed_size());
    const double t = best_run(options, [&] {
      for (int y = 0; y < image.height; ++y)
        std::memcpy(copy.data() + size_t(y) * image.packed_row(), image.row(y), image.packed_row());
    });
    row.memcpy_mpps = pixels / t / 1e6;
  }
  return row;
}

}  // namespace

std::vector<uint32_t> measurable_codecs(bool with_entropy) {
  std::vector<uint32_t> codecs;
  for (int row = 0; row < QUARLIN_ROWS; ++row) {
    // Row 0 is id 0, and row r is bit r - 1: row 3 gives 4.
    const uint32_t id = row == 0 ? 0 : 1u << (row - 1);
    // Kept when either depth has an encoder.
    if (quarlin_can_encode(id, 16) || quarlin_can_encode(id, 32)) codecs.push_back(id);
  }
  // Back-ends are checked at 32 bpp only.
  if (with_entropy)
    for (uint32_t entropy : {QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2, QUARLIN_ENTROPY_HUFFMAN})
      if (quarlin_can_encode(entropy, 32)) codecs.push_back(entropy);
  return codecs;
}

std::vector<SpeedRow> measure_speeds(const std::vector<SpeedImage>& images,
                                     const SpeedOptions& options) {
  std::vector<SpeedRow> rows;
  // Rows come out codec by codec, and each codec covers every image.
  for (uint32_t codec : measurable_codecs(options.with_entropy))
    for (const SpeedImage& image : images)
      if (quarlin_can_encode(codec, image.image.bpp) && quarlin_can_decode(codec, image.image.bpp))
        rows.push_back(measure(image, codec, options));
  return rows;
}

std::vector<SpeedImage> standard_speed_images(int bpp) {
  const std::string depth = "@" + std::to_string(bpp);
  // Seed 1 for both; the names carry the depth, as in "screen 1920x1080@32".
  return {{"screen 1920x1080" + depth, make_image(Content::screen, 1920, 1080, bpp, 1)},
          {"grey 2048x2048" + depth, make_image(Content::medical, 2048, 2048, bpp, 1)}};
}

void print_speeds(std::FILE* out, const std::vector<SpeedRow>& rows) {
  std::fprintf(out, "%-34s %-22s %10s %10s %8s %8s %8s %8s %8s\n", "codec", "image", "enc Mpx/s",
               "dec Mpx/s", "enc/ref", "dec/ref", "ratio", "enc/cpy", "dec/cpy");
  for (const SpeedRow& r : rows) {
    std::fprintf(out, "%-34s %-22s", quarlin_codec_name(r.codec), r.image.c_str());
    // A failed encode or decode prints both result codes instead of figures.
    if (r.encode_result != QUARLIN_OK || r.decode_result != QUARLIN_OK) {
      std::fprintf(out, " failed: encode %d, decode %d\n", r.encode_result, r.decode_result);
      continue;
    }
    // Rows without a reference figure carry 1 pixel per second there.
    auto ratio = [](double measured, double reference) {
      // The static buffer is reused, but each result is copied into a std::string before the next
      // call, so both calls in one fprintf keep their own text.
      static char text[16];
      // A reference of at most 1e-6 Mpx/s, one pixel per second, prints "-".
      if (reference <= 1e-6)
        std::snprintf(text, sizeof text, "%8s", "-");
      else
        std::snprintf(text, sizeof text, "%8.2f", measured / reference);
      return std::string(text);
    };
    std::fprintf(out, " %10.1f %10.1f %s %s %8.2f", r.encode_mpps, r.decode_mpps,
                 ratio(r.encode_mpps, r.reference_encode_mpps).c_str(),
                 ratio(r.decode_mpps, r.reference_decode_mpps).c_str(), r.compression);
    // Only codec 0 rows have a memcpy figure, so the copy ratios appear only there.
    if (r.memcpy_mpps > 0)
      std::fprintf(out, " %8.2f %8.2f", r.encode_mpps / r.memcpy_mpps,
                   r.decode_mpps / r.memcpy_mpps);
    std::fprintf(out, "\n");
  }
  std::fprintf(
      out,
      "ref: the codec's reference speed at 32 bpp (pixels/s of the reference machine); "
      "ratio: image at 3 bytes per pixel / stream; cpy: memcpy of the same bytes in this run\n");
}

}  // namespace quarlin_test
