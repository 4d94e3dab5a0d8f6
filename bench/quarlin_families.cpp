// Speed of the run-length, colour-cell and predictive codecs through the library's entry
// points, side by side with the reference speeds the codec table carries (an older machine)
// and with memcpy of the same pixels on this one. Prints megapixels per second and ratios.
//
//   bench_quarlin_families [seconds per measurement, default 0.3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "quarlin.h"

namespace {

using namespace quarlin_test;
using Clock = std::chrono::steady_clock;

// One row of the table below: has16 lets the codec into the 16 bpp pass (main skips it otherwise),
// difference makes main hand it the scene's previous image as a reference, and the two reference
// speeds only get printed, with ratios, when they are above zero.
struct Codec {
  const char* name;
  uint32_t id;
  bool has16;
  bool difference;
  double reference_encode;  // pixels per second at 32 bpp, 0 when the table has none
  double reference_decode;
};

// The ids are passed unchanged to quarlin_encode; the three rows with zero references print "-"
// for their reference and ratio columns.
const Codec kCodecs[] = {
    {"Colorcell", 0x1, true, false, 28110372, 65718846},
    {"ExtendedColorcell", 0x2, true, false, 22256992, 127559471},
    {"Greycell", 0x8, true, false, 34764592, 112732916},
    {"Packbits", 0x4, true, false, 112638188, 91294793},
    {"Packbits2", 0x20000, false, false, 104656205, 92017149},
    {"NoAlphachannel", 0x20, false, false, 183248054, 85263069},
    {"DPCM", 0x10, false, false, 7680040, 8777036},
    {"Packbits2 difference", 0x1000, false, true, 0, 0},
    {"DPCM difference", 0x100, false, true, 0, 0},
    {"DPCM Near Lossless", 0x800, false, true, 0, 0},
};

// Runs `pass` until `seconds` have gone by; returns passes per second.
template <class Pass>
double rate(double seconds, Pass pass) {
  pass();  // warm: buffers grown, caches filled
  // Only the passes after the warm-up one count; the do-while runs at least one timed pass even
  // when seconds is zero, so for example 12 passes in 0.31 s gives 38.7 passes per second.
  int passes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    pass();
    ++passes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return passes / elapsed;
}

// previous is the reference picture that the difference codecs get; the others ignore it.
struct Scene {
  std::string name;
  Image image;
  Image previous;
};

// The same picture with its left half a few steps darker, as after a window/level change.
Image darker_left_half(const Image& image) {
  // The copy keeps the right half identical to the image, so a difference codec sees unchanged
  // pixels there and changed ones on the left.
  Image previous = image;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width / 2; ++x) {
      const uint32_t v = image.pixel(x, y);
      if (image.bpp == 32) {
        // Each 8-bit channel drops by 4 and stops at 0, so 2 becomes 0 rather than wrapping.
        auto d = [](uint32_t c) { return uint8_t(c >= 4 ? c - 4 : 0); };
        previous.set_pixel(x, y, rgb32(d(v >> 16 & 255), d(v >> 8 & 255), d(v & 255)));
      } else {
        // At 16 bpp the mask clears bits 0, 6 and 11: the lowest bit of the blue and red fields
        // and the second bit of green in 5-6-5.
        previous.set_pixel(x, y, v & ~0x0841u);
      }
    }
  return previous;
}

Scene make_scene(const char* name, Content content, int width, int height, int bpp) {
  // Greyscale at 16 bpp is first made at 32 bpp and converted below; every other case is made at
  // the asked depth directly.
  Scene s{name,
          make_image(content, width, height, bpp == 16 && content == Content::medical ? 32 : bpp),
          {}};
  if (bpp == 16 && content == Content::medical) {  // greyscale in 5-6-5
    Image grey(width, height, 16);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The low byte of the 32-bit pixel becomes the grey level of all three 5-6-5 channels.
        const uint8_t v = uint8_t(s.image.pixel(x, y));
        grey.set_pixel(x, y, rgb565(v, v, v));
      }
    s.image = grey;
  }
  // The previous image is built after the 16-bit conversion, so it has the same depth and layout
  // as the image.
  s.previous = darker_left_half(s.image);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atof return 0, which still gives one timed pass per figure.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
  std::printf("%-22s %-4s %-26s %9s %9s %7s %9s %9s %7s %7s\n", "codec", "bpp", "image",
              "enc Mpx/s", "ref", "ratio", "dec Mpx/s", "ref", "ratio", "size");
  for (int bpp : {32, 16}) {
    const Scene scenes[] = {make_scene("screen 1920x1080", Content::screen, 1920, 1080, bpp),
                            make_scene("greyscale 2048x2048", Content::medical, 2048, 2048, bpp)};
    for (const Scene& scene : scenes) {
      const Image& image = scene.image;
      const double pixels = double(image.width) * image.height;
      // The memcpy row copies packed_size bytes of the same pixels and is reported in Mpx/s like
      // the codecs.
      std::vector<uint8_t> copy(image.packed_size());
      const double memcpy_rate =
          rate(seconds, [&] { std::memcpy(copy.data(), image.bytes.data(), copy.size()); }) *
          pixels / 1e6;
      std::printf("%-22s %-4d %-26s %9.0f\n", "(memcpy)", bpp, scene.name.c_str(), memcpy_rate);
      for (const Codec& codec : kCodecs) {
        if (bpp == 16 && !codec.has16) continue;
        const Image* previous = codec.difference ? &scene.previous : nullptr;
        // Each codec gets a fresh context with its own memory destination sized by roomy_capacity.
        quarlin_ctx* ctx = quarlin_new_context(0);
        std::vector<uint8_t> stream(roomy_capacity(image));
        std::vector<uint8_t> output(image.packed_size());
        quarlin_destination* sink = quarlin_memory_destination_new(stream.data(), stream.size());
        ctx->destination = sink;
        // Return codes of every encode and decode pass are ORed together, so a failure in any pass
        // prints FAILED.
        int result = QUARLIN_OK;
        const double encode_rate = rate(seconds, [&] {
          result |= quarlin_encode(ctx, codec.id, image.bytes.data(),
                                   previous ? previous->bytes.data() : nullptr, 0, 0, image.width,
                                   image.height, image.bytes_per_line,
                                   previous ? previous->bytes_per_line : 0, bpp, 0, 0);
        });
        const size_t coded = size_t(sink->total_out);
        // The source covers exactly the bytes the destination reports as written.
        quarlin_source* source = quarlin_memory_source_new(stream.data(), coded);
        ctx->source = source;
        const double decode_rate = rate(seconds, [&] {
          int w, h, b;
          result |= quarlin_decode(ctx, previous ? previous->bytes.data() : nullptr, image.width,
                                   image.height, previous ? previous->bytes_per_line : 0,
                                   output.data(), output.size(), &w, &h, &b);
        });
        // Passes per second times pixels per image, in millions.
        const double enc = encode_rate * pixels / 1e6, dec = decode_rate * pixels / 1e6;
        char enc_ref[32] = "-", dec_ref[32] = "-", enc_ratio[32] = "-", dec_ratio[32] = "-";
        if (codec.reference_encode > 0) {
          std::snprintf(enc_ref, sizeof enc_ref, "%.0f", codec.reference_encode / 1e6);
          std::snprintf(dec_ref, sizeof dec_ref, "%.0f", codec.reference_decode / 1e6);
          // Above 1.0x means this machine beats the reference figure.
          std::snprintf(enc_ratio, sizeof enc_ratio, "%.1fx", enc * 1e6 / codec.reference_encode);
          std::snprintf(dec_ratio, sizeof dec_ratio, "%.1fx", dec * 1e6 / codec.reference_decode);
        }
        // Compression as the codec table counts it: 3 bytes per pixel over the coded size.
        std::printf("%-22s %-4d %-26s %9.0f %9s %7s %9.0f %9s %7s %6.2f%s\n", codec.name, bpp,
                    scene.name.c_str(), enc, enc_ref, enc_ratio, dec, dec_ref, dec_ratio,
                    3.0 * pixels / double(coded), result ? "  FAILED" : "");
        // The context is detached from the source and destination before they and the context are
        // freed.
        ctx->source = nullptr;
        ctx->destination = nullptr;
        quarlin_memory_source_free(source);
        quarlin_memory_destination_free(sink);
        quarlin_free_context(ctx);
      }
    }
  }
  return 0;
}
