// The zlib-based decoders and Tight's JPEG on recorded updates of screen-like and greyscale
// content, each next to the library that does the bulk of the work alone on the same bytes:
// zlib's inflate of the same compressed data, libjpeg-turbo's decode of the same JPEG data.
#include "bench/decoder_bench.h"
#include "codec_support/jpeg_compress.h"

#include <jpeglib.h>
#include <zlib.h>

using namespace decoder_bench;

namespace {

// The format the Tight copy and gradient streams are measured in. The Tight JPEG rows use k32Bit
// and k16Bit instead.
constexpr PixelFormat kDepth24{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};

// One persistent deflate stream, flushed after each piece as servers do.
class Deflater {
 public:
  // The dictionary carries over from one piece to the next, so the pieces must be inflated in the
  // order they were compressed. InflateAlone and the session both do this.
  Deflater() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
  ~Deflater() { deflateEnd(&z_); }
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& in) {
    // The deflateBound size plus 64 bytes leaves room for the sync flush's trailing bytes, so one
    // deflate call takes in the whole piece.
    std::vector<uint8_t> out(deflateBound(&z_, in.size()) + 64);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = uInt(in.size());
    z_.next_out = out.data();
    z_.avail_out = uInt(out.size());
    // Z_SYNC_FLUSH emits all the input and ends on a byte boundary, so each piece inflates
    // completely on its own arrival without ending the stream.
    deflate(&z_, Z_SYNC_FLUSH);
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  z_stream z_{};
};

// The compressed pieces of a stream with the size each inflates to, for the reference.
struct Pieces {
  // The two vectors run in parallel: compressed[i] inflates to inflated[i] bytes.
  std::vector<std::vector<uint8_t>> compressed;
  std::vector<size_t> inflated;
};

// One inflate stream takes the pieces in order. Initialising it and allocating the buffer happen
// outside Timed. Best(1) runs this once; the repeat runs come from BestInTurns in Measure.
double InflateAlone(const Pieces& pieces) {
  return Best(1, [&] {
    z_stream z{};
    inflateInit(&z);
    std::vector<uint8_t> out(*std::max_element(pieces.inflated.begin(), pieces.inflated.end()));
    const double t = Timed([&] {
      for (size_t i = 0; i < pieces.compressed.size(); ++i) {
        z.next_in = const_cast<Bytef*>(pieces.compressed[i].data());
        z.avail_in = uInt(pieces.compressed[i].size());
        z.next_out = out.data();
        // Output room is exactly this piece's size, so inflate stops at the piece's end, as it
        // would for a decoder writing into its rectangle.
        z.avail_out = uInt(pieces.inflated[i]);
        inflate(&z, Z_SYNC_FLUSH);
      }
    });
    inflateEnd(&z);
    return t;
  });
}

// The pixels of a rectangle, row by row, each written low byte first with bytesPerPixel bytes.
std::vector<uint8_t> Rows(const Screen& s, int x, int y, int w, int h, int bytesPerPixel) {
  std::vector<uint8_t> out;
  out.reserve(size_t(w) * h * bytesPerPixel);
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c)
      for (int i = 0; i < bytesPerPixel; ++i) out.push_back(uint8_t(s.At(c, r) >> (8 * i)));
  return out;
}

// Seven bits per byte, low bits first, with the high bit set when another byte follows; the third
// byte carries bits 14 to 21. For example, 300 gives 0xAC then 0x02.
void Compact(Stream& out, size_t n) {
  out.U8(uint8_t((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
  if (n > 0x7F) {
    out.U8(uint8_t(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0)));
    if (n > 0x3FFF) out.U8(uint8_t(n >> 14));
  }
}

constexpr int kBand = 64;

Stream ZlibStream(const Screen& s, Pieces& pieces) {
  Deflater d;
  Stream out;
  for (int y = 0; y < s.height; y += kBand) {
    const int h = std::min(kBand, s.height - y);
    // Four bytes per pixel, because Measure decodes this stream into a k32Bit framebuffer.
    const auto raw = Rows(s, 0, y, s.width, h, 4);
    const auto c = d.Compress(raw);
    out.Header(0, y, s.width, h, 6);
    out.U32(uint32_t(c.size()));
    out.Bytes(c.data(), c.size());
    pieces.compressed.push_back(c);
    pieces.inflated.push_back(raw.size());
  }
  return out;
}

// Solid tiles as a plain background, every other tile as compressed raw pixels.
Stream ZlibHexStream(const Screen& s, Pieces& pieces) {
  Deflater d;
  Stream out;
  for (int y = 0; y < s.height; y += kBand) {
    const int h = std::min(kBand, s.height - y);
    out.Header(0, y, s.width, h, 8);
    for (int ty = y; ty < y + h; ty += 16)
      for (int tx = 0; tx < s.width; tx += 16) {
        const int tw = std::min(16, s.width - tx), th = std::min(16, y + h - ty);
        bool solid = true;
        for (int r = ty; r < ty + th && solid; ++r)
          for (int c = tx; c < tx + tw && solid; ++c) solid = s.At(c, r) == s.At(tx, ty);
        if (solid) {
          out.U8(2);
          out.Pixel(s.At(tx, ty), 4);
          continue;
        }
        const auto raw = Rows(s, tx, ty, tw, th, 4);
        const auto c = d.Compress(raw);
        out.U8(32);
        out.U16(uint16_t(c.size()));
        out.Bytes(c.data(), c.size());
        pieces.compressed.push_back(c);
        pieces.inflated.push_back(raw.size());
      }
  }
  return out;
}

// Tight's basic compression of bands with the copy filter (3-byte pixels) or the gradient.
constexpr int kTightBand = 32;  // 1920 x 32 pixels: within the size servers send

// Each channel is predicted as left + above - upper-left, clamped to 0..255. Pixels left of column
// 0 or above the band's first row count as 0, so every band predicts from zeros at its top. For
// example, left 100, above 120 and upper-left 90 predict 130; an actual 128 is stored as 254.
std::vector<uint8_t> Gradient(const Screen& s, int y, int h) {
  std::vector<uint8_t> out;
  auto ch = [&](int x, int r, int c) {
    return x < 0 || r < y ? 0 : int((s.At(x, r) >> (16 - 8 * c)) & 255);
  };
  for (int r = y; r < y + h; ++r)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int p =
            x == 0 ? ch(x, r - 1, c)
                   : std::clamp(ch(x - 1, r, c) + ch(x, r - 1, c) - ch(x - 1, r - 1, c), 0, 255);
        out.push_back(uint8_t((ch(x, r, c) - p) & 255));
      }
  return out;
}

// Copy bands hold red, green and blue bytes. Gradient bands write 0x40 and then filter byte 2,
// while copy bands write 0x00. All bands share one Deflater, so they must be decoded in order.
Stream TightStream(const Screen& s, bool gradient, Pieces& pieces) {
  Deflater d;
  Stream out;
  for (int y = 0; y < s.height; y += kTightBand) {
    const int h = std::min(kTightBand, s.height - y);
    std::vector<uint8_t> filtered;
    if (gradient) {
      filtered = Gradient(s, y, h);
    } else {
      for (int r = y; r < y + h; ++r)
        for (int x = 0; x < s.width; ++x) {
          const uint32_t p = s.At(x, r);
          filtered.insert(filtered.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    }
    const auto c = d.Compress(filtered);
    out.Header(0, y, s.width, h, 7);
    out.U8(gradient ? 0x40 : 0x00);
    if (gradient) out.U8(2);
    Compact(out, c.size());
    out.Bytes(c.data(), c.size());
    pieces.compressed.push_back(c);
    pieces.inflated.push_back(filtered.size());
  }
  return out;
}

// The rows are compressed straight from the screen's memory with a stride of width × 4. The
// x8r8g8b8 words lie in memory as the bgrx samples named here.
std::vector<uint8_t> Jpeg(const Screen& s, int y, int h, int quality) {
  return quarlin_test::compress_jpeg(
      reinterpret_cast<const uint8_t*>(&s.pixels[size_t(y) * s.width]), s.width, h,
      size_t(s.width) * 4, quarlin_test::JpegSamples::bgrx, quality);
}

// Each band uses quality 75, control byte 0x90 and a compact length. The images are kept so
// JpegAlone decodes the very same bytes.
Stream JpegStream(const Screen& s, std::vector<std::vector<uint8_t>>& jpegs) {
  Stream out;
  for (int y = 0; y < s.height; y += kBand) {
    const int h = std::min(kBand, s.height - y);
    jpegs.push_back(Jpeg(s, y, h, 75));
    out.Header(0, y, s.width, h, 7);
    out.U8(0x90);
    Compact(out, jpegs.back().size());
    out.Bytes(jpegs.back().data(), jpegs.back().size());
  }
  return out;
}

// libjpeg-turbo alone: the same images decoded to the same x8r8g8b8 rows.
double JpegAlone(const std::vector<std::vector<uint8_t>>& jpegs, int width) {
  // Each scanline is read into the first row of this buffer and overwritten by the next one.
  std::vector<uint8_t> rows(size_t(width) * 4 * 16);
  return Best(1, [&] {
    return Timed([&] {
      for (const auto& j : jpegs) {
        // The decompressor is created and destroyed for each image inside Timed, as it would be
        // for each rectangle.
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, j.data(), j.size());
        jpeg_read_header(&info, TRUE);
        // BGRX output has the same byte order as the framebuffer's x8r8g8b8 pixels.
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
          JSAMPROW row = rows.data();
          jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
      }
    });
  });
}

// The streams' zlib state lives on the session, so each run decodes on a new one. Lossless
// streams are checked against the screen they came from.
// Rows whose name starts with this (the first argument) are measured; all when empty.
std::string only;

// rfind(only, 0) == 0 tests for a prefix, so an empty filter matches every name. Each run builds a
// new Bench outside bench.Decode's timing. map keeps the best MapSeconds across runs. Once a run
// finds a mismatch, exact stays false, so a mismatch in any run is reported.
void Measure(const char* what, const Screen& s, const PixelFormat& format, const Stream& stream,
             const char* reference, const std::function<double()>& alone, bool lossless) {
  if (std::string(what).rfind(only, 0) != 0) return;
  bool exact = true;
  double map = 1e30;
  const Pair best = BestInTurns(
      7,
      [&] {
        Bench bench(s.width, s.height, format);
        const double t = bench.Decode(stream);
        map = std::min(map, bench.MapSeconds());
        if (lossless) {
          const Framebuffer& fb = bench.Session().GetFramebuffer();
          for (int y = 0; y < s.height && exact; ++y)
            exact = std::memcmp(fb.Bits() + size_t(y) * fb.Stride(), &s.pixels[size_t(y) * s.width],
                                size_t(s.width) * 4) == 0;
        }
        return t;
      },
      alone);
  PrintRow(what, s.name, stream.pixels, best.ours, reference, best.theirs);
  PrintMapLine(map, best.ours, stream.rectangles);
  if (!exact) std::printf("  MISMATCH: the decoded screen differs from the source\n");
  std::fflush(stdout);
}

}  // namespace

// For example, the argument "Tight" measures all four Tight rows.
int main(int argc, char** argv) {
  if (argc > 1) only = argv[1];
  std::printf(
      "Zlib, ZlibHex and Tight decoders vs the library alone on the same bytes (best of 7 in "
      "turns, one run)\n");
  for (const char* file : {"desktop-1080p-rgb.png", "ct-slice-1080p-grey8.png"}) {
    const Screen s = LoadScreen(file);
    // Each stream gets its own Pieces, so each reference inflates only that stream's data.
    Pieces zp, hp, cp, gp;
    const Stream zlib = ZlibStream(s, zp), zlibHex = ZlibHexStream(s, hp);
    const Stream copy = TightStream(s, false, cp), gradient = TightStream(s, true, gp);
    Measure(
        "Zlib", s, pixel_formats::k32Bit, zlib, "inflate alone", [&] { return InflateAlone(zp); },
        true);
    Measure(
        "ZlibHex", s, pixel_formats::k32Bit, zlibHex, "inflate alone",
        [&] { return InflateAlone(hp); }, true);
    Measure(
        "Tight copy", s, kDepth24, copy, "inflate alone", [&] { return InflateAlone(cp); }, true);
    Measure(
        "Tight gradient", s, kDepth24, gradient, "inflate alone", [&] { return InflateAlone(gp); },
        true);
    // Both JPEG rows decode the same stream, into a 32-bit and a 16-bit framebuffer, against one
    // libjpeg reference. JPEG loses detail, so neither row is compared with the screen.
    std::vector<std::vector<uint8_t>> jpegs;
    const Stream jpeg = JpegStream(s, jpegs);
    const auto alone = [&] { return JpegAlone(jpegs, s.width); };
    Measure("Tight JPEG 32bpp", s, pixel_formats::k32Bit, jpeg, "libjpeg alone", alone, false);
    Measure("Tight JPEG 16bpp", s, pixel_formats::k16Bit, jpeg, "libjpeg alone", alone, false);
  }
  return 0;
}
