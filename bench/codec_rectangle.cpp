// Codec rectangles through a session (transport, left-over hand-off, decode buffer, keyframe and
// framebuffer copies) next to the codec library decoding the same streams from memory into a
// framebuffer-sized buffer, and, for "Raw", next to a plain memcpy of the pixels; one run.
#include <memory>

#include "quarlin.h"

#include "bench/decoder_bench.h"
#include "codec_support/streams.h"

using namespace decoder_bench;

namespace {

// A screen of 1080 rows gives 16 bands of 64 rows and a last band of 56, because Encode clips the
// last band to the rows that are left.
constexpr int kBand = 64;  // rows per codec rectangle

// One horizontal strip of the screen, starting at row y and spanning the full width, together with
// the bytes the library encoded for it.
struct Band {
  int y = 0, height = 0;
  std::vector<uint8_t> stream;
};

// The pixel values go into the test image exactly as they are stored, so after main's 16-bit
// packing the image receives r5g6b5 values.
quarlin_test::Image ImageOf(const Screen& s, int y, int height, int bpp) {
  quarlin_test::Image image(s.width, height, bpp);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < s.width; ++x) image.set_pixel(x, r, s.At(x, y + r));
  return image;
}

// Each band is encoded on its own. If any band fails, the program exits with status 2 instead of
// going on to measure a stream with a band missing.
std::vector<Band> Encode(const Screen& s, uint32_t codec, int bpp) {
  std::vector<Band> bands;
  for (int y = 0; y < s.height; y += kBand) {
    Band b{y, std::min(kBand, s.height - y), {}};
    const quarlin_test::Encoded e = quarlin_test::encode(codec, ImageOf(s, y, b.height, bpp));
    if (e.result != 0) {
      std::fprintf(stderr, "encoding with codec 0x%x at %d bpp failed: %d\n", codec, bpp, e.result);
      std::exit(2);
    }
    b.stream = e.stream;
    bands.push_back(std::move(b));
  }
  return bands;
}

// Each band becomes one rectangle with encoding 9 at x 0 across the full width. A 32-bit zero and
// two 16-bit zeros come before the band's bytes. Header adds each band's area to out.pixels, which
// PrintRow uses for its Mpx/s figures.
Stream CodecRectangles(const Screen& s, const std::vector<Band>& bands) {
  Stream out;
  for (const Band& b : bands) {
    out.Header(0, b.y, s.width, b.height, 9);
    out.U32(0), out.U16(0), out.U16(0);
    out.Bytes(b.stream.data(), b.stream.size());
  }
  return out;
}

// This lets unique_ptr release the context through the library's own free function on every way
// out of LibraryAlone.
struct ContextDeleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};

// The library alone: each band decoded from memory and its rows put into a framebuffer.
double LibraryAlone(const Screen& s, const std::vector<Band>& bands, int bytesPerPixel,
                    std::vector<uint8_t>& target) {
  // The context, the output buffer and the row size are set up before Timed, so only the decoding
  // and copying loop is measured.
  std::unique_ptr<quarlin_ctx, ContextDeleter> ctx(quarlin_new_context(0));
  // The buffer holds a full band of kBand rows, so the shorter last band fits in it too.
  std::vector<uint8_t> output(size_t(s.width) * kBand * bytesPerPixel);
  const size_t row = size_t(s.width) * bytesPerPixel;
  return Timed([&] {
    for (const Band& b : bands) {
      // A new memory source is made and freed for each band inside the timed loop, so its cost
      // counts against the library's figure.
      quarlin_source* source = quarlin_memory_source_new(b.stream.data(), b.stream.size());
      ctx->source = source;
      int w, h, bpp;
      quarlin_decode(ctx.get(), nullptr, 0, 0, 0, output.data(), output.size(), &w, &h, &bpp);
      quarlin_memory_source_free(source);
      // Only the band's own rows are copied, to row b.y onward of the screen-sized target. This
      // matches the framebuffer copy that the session makes.
      for (int r = 0; r < b.height; ++r)
        std::memcpy(&target[(size_t(b.y) + r) * row], &output[size_t(r) * row], row);
    }
  });
}

// A single copy of the whole packed screen: the lower bound that the session's Raw figure is
// measured against.
double Memcpy(const std::vector<uint8_t>& packed, std::vector<uint8_t>& target) {
  return Timed([&] { std::memcpy(target.data(), packed.data(), packed.size()); });
}

}  // namespace

int main() {
  // Bench's constructor registers the other decoders but not this one, so it must be registered
  // before the first Bench is made.
  RegisterCodecRectangleDecoder();
  std::printf(
      "Codec rectangles through a session vs the codec library alone and memcpy (best of 7 in "
      "turns)\n");
  for (const char* file : {"desktop-1080p-rgb.png", "ct-slice-1080p-grey8.png"}) {
    const Screen screen = LoadScreen(file);
    for (const PixelFormat& format : {pixel_formats::k32Bit, pixel_formats::k16Bit}) {
      const int bytesPerPixel = format.BytesPerPixel();
      // Each format works on its own copy, so the 16-bit packing does not change the pixels used
      // for the next format.
      Screen s = screen;
      // This keeps the top 5 bits of red, 6 of green and 5 of blue. For example, 0x00FF8040 gives
      // 31<<11 | 32<<5 | 8 = 0xFC08.
      if (bytesPerPixel == 2)
        for (auto& p : s.pixels)
          p = ((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31);
      // Bytes go low byte first, bytesPerPixel per pixel, in the same order Stream::Pixel writes.
      std::vector<uint8_t> packed;
      for (uint32_t p : s.pixels)
        for (int i = 0; i < bytesPerPixel; ++i) packed.push_back(uint8_t(p >> (8 * i)));
      std::vector<uint8_t> target(packed.size());
      // One session per format is reused for every codec below.
      Bench bench(s.width, s.height, format);
      const std::string content = std::string(file) + (bytesPerPixel == 2 ? " 16bpp" : " 32bpp");
      const int bpp = bytesPerPixel * 8;
      for (uint32_t codec : {0x0u, 0x4u, 0x20000u, 0x10u}) {
        // A codec is skipped unless the library can both encode and decode it at this depth.
        if (!quarlin_can_encode(codec, bpp) || !quarlin_can_decode(codec, bpp)) continue;
        const std::vector<Band> bands = Encode(s, codec, bpp);
        const Stream stream = CodecRectangles(s, bands);
        const std::string name = quarlin_codec_name(codec);
        const Pair alone = BestInTurns(
            7, [&] { return bench.Decode(stream); },
            [&] { return LibraryAlone(s, bands, bytesPerPixel, target); });
        PrintRow(name.c_str(), content, stream.pixels, alone.ours, "library alone", alone.theirs);
        PrintMapShare(bench, stream);
        // Only codec 0 also gets the memcpy comparison and the receive ceiling; the ceiling is
        // measured against copy.theirs.
        if (codec == 0) {
          const Pair copy = BestInTurns(
              7, [&] { return bench.Decode(stream); }, [&] { return Memcpy(packed, target); });
          PrintRow(name.c_str(), content, stream.pixels, copy.ours, "memcpy", copy.theirs);
          PrintReceiveCeiling(bench, stream, copy.theirs);
        }
      }
    }
  }
  return 0;
}
