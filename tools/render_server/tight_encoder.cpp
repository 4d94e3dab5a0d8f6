// Tight: solid fills, palettes of two or more colours, JPEG when the client asked for a
// quality level, and plain pixels; compressed data goes through one of four zlib streams that
// last the session (0 plain pixels, 1 two-colour palettes, 2 larger palettes).
#include <algorithm>
#include <stdexcept>

#include "classic_encoders.h"
#include "codec_support/jpeg_compress.h"
#include "subrects.h"

namespace render_server {

namespace {

// Control byte values: kFill and kJpeg mark solid or JPEG rectangles; otherwise bits 4 and 5 carry
// the stream number and kWithFilter says a filter id follows.
constexpr uint8_t kFill = 0x80, kJpeg = 0x90;
constexpr uint8_t kWithFilter = 0x40;
constexpr uint8_t kFilterPalette = 1;
constexpr int kStreamPlain = 0, kStreamMono = 1, kStreamPalette = 2;
// Filtered data below this size goes uncompressed.
constexpr size_t kMinToCompress = 12;
// Pieces stay well inside what the client streams through its buffers.
constexpr int kMaxPiece = 512;
constexpr int kMaxPalette = 256;
// JPEG quality for the client's quality levels 0 to 9.
constexpr int kJpegQuality[10] = {5, 10, 15, 25, 37, 50, 60, 70, 75, 80};

// Seven bits per byte, low bits first, top bit set when another byte follows. Example: 300 gives
// 0xAC (44 plus the continuation bit), then 0x02.
void PutCompactLength(Bytes& out, size_t n) {
  PutU8(out, static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
  if (n > 0x7F) {
    PutU8(out, static_cast<uint8_t>(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0)));
    if (n > 0x3FFF) PutU8(out, static_cast<uint8_t>(n >> 14));
  }
}

void PutTightPixel(const PixelFormat& f, Bytes& out, uint32_t pixel) {
  // Each channel goes as one byte: the pixel shifted down by that channel's shift, low eight bits
  // kept.
  if (f.TightThreeBytes()) {
    PutU8(out, static_cast<uint8_t>(pixel >> f.redShift));
    PutU8(out, static_cast<uint8_t>(pixel >> f.greenShift));
    PutU8(out, static_cast<uint8_t>(pixel >> f.blueShift));
  } else {
    f.Put(out, pixel);
  }
}

// The distinct pixels of the area in order of appearance, or false beyond kMaxPalette.
bool Palette(const ClientImage& image, const Rect& area, std::vector<uint32_t>& palette) {
  palette.clear();
  for (int y = area.y; y < area.y + area.height; ++y) {
    const uint32_t* row = image.Row(y);
    // The first row starts from a value unequal to its first pixel, so that pixel is always looked
    // up; a run of equal pixels skips the linear search.
    uint32_t last = palette.empty() ? ~row[area.x] : palette.back();
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (row[x] == last) continue;
      last = row[x];
      if (std::find(palette.begin(), palette.end(), last) != palette.end()) continue;
      if (palette.size() == kMaxPalette) return false;
      palette.push_back(last);
    }
  }
  return true;
}

void PutData(ClassicState& state, int stream, const Bytes& data, Bytes& out) {
  // Short data goes raw with no length before it and never enters the zlib stream.
  if (data.size() < kMinToCompress) {
    PutBytes(out, data.data(), data.size());
    return;
  }
  Bytes compressed;
  if (!state.tight[stream].Compress(data.data(), data.size(), state.compressLevel, compressed))
    throw std::runtime_error("zlib compression failed");
  PutCompactLength(out, compressed.size());
  PutBytes(out, compressed.data(), compressed.size());
}

bool PutJpeg(const ClientImage& image, const Rect& area, int quality, Bytes& out) {
  Bytes rgb;
  rgb.reserve(size_t(area.Area()) * 3);
  // Converted to packed 8-bit RGB with stride width*3; ToRgb puts red in bits 16 to 23 and blue in
  // the lowest byte.
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x) {
      const uint32_t c = image.format.ToRgb(image.At(x, y));
      PutU8(rgb, static_cast<uint8_t>(c >> 16));
      PutU8(rgb, static_cast<uint8_t>(c >> 8));
      PutU8(rgb, static_cast<uint8_t>(c));
    }
  const Bytes jpeg =
      quarlin_test::compress_jpeg(rgb.data(), area.width, area.height, size_t(area.width) * 3,
                                  quarlin_test::JpegSamples::rgb, quality);
  // Nothing has been written to out yet, so on failure the caller falls back to palette or plain
  // data.
  if (jpeg.empty()) return false;
  PutU8(out, kJpeg);
  PutCompactLength(out, jpeg.size());
  PutBytes(out, jpeg.data(), jpeg.size());
  return true;
}

void EncodePiece(ClassicState& state, const ClientImage& image, const Rect& area,
                 UpdateWriter& out) {
  const PixelFormat& f = image.format;
  std::vector<uint32_t> palette;
  const bool fewColours = Palette(image, area, palette);
  const bool fill = fewColours && palette.size() == 1;
  // JPEG only where its 8-bit channels are the client's own.
  const bool jpeg = !fill && state.jpegQuality >= 0 && f.TightThreeBytes() &&
                    (!fewColours || palette.size() > 16);
  Bytes& bytes = out.Begin(area, kEncodingTight, jpeg ? "Tight JPEG" : "Tight");
  if (fill) {
    PutU8(bytes, kFill);
    PutTightPixel(f, bytes, palette.front());
    out.End();
    return;
  }
  // Clamped to 9 to stay inside kJpegQuality.
  if (jpeg && PutJpeg(image, area, kJpegQuality[std::min(state.jpegQuality, 9)], bytes)) {
    out.MarkLossy();
    out.End();
    return;
  }
  Bytes data;
  // The palette is used only when indices beat pixels: a 4x4 piece with 7 colours qualifies (7 <
  // 8); one with 8 goes plain.
  if (fewColours && palette.size() < size_t(area.Area()) / 2) {
    const bool mono = palette.size() == 2;
    const int stream = mono ? kStreamMono : kStreamPalette;
    PutU8(bytes, static_cast<uint8_t>(kWithFilter | (stream << 4)));
    PutU8(bytes, kFilterPalette);
    PutU8(bytes, static_cast<uint8_t>(palette.size() - 1));
    for (uint32_t p : palette) PutTightPixel(f, bytes, p);
    auto index = [&palette](uint32_t p) {
      return static_cast<uint8_t>(std::find(palette.begin(), palette.end(), p) - palette.begin());
    };
    for (int y = area.y; y < area.y + area.height; ++y) {
      if (mono) {
        const size_t rowStart = data.size();
        // One bit per pixel, most significant first, rows padded to whole bytes: a 10-pixel row
        // takes 2 bytes, and index 1 sets its bit.
        data.resize(rowStart + size_t(area.width + 7) / 8, 0);
        for (int x = 0; x < area.width; ++x)
          if (index(image.At(area.x + x, y)))
            data[rowStart + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      } else {
        for (int x = area.x; x < area.x + area.width; ++x) PutU8(data, index(image.At(x, y)));
      }
    }
    PutData(state, stream, data, bytes);
  } else {
    PutU8(bytes, static_cast<uint8_t>(kStreamPlain << 4));
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x; x < area.x + area.width; ++x) PutTightPixel(f, data, image.At(x, y));
    PutData(state, kStreamPlain, data, bytes);
  }
  out.End();
}

}  // namespace

void EncodeTight(ClassicState& state, const ClientImage& image, const Rect& area,
                 UpdateWriter& out) {
  // Each piece is its own rectangle; the zlib streams in state carry over between pieces, so the
  // client must receive them in this order.
  ForEachPiece(area, kMaxPiece, kMaxPiece,
               [&](const Rect& piece) { EncodePiece(state, image, piece, out); });
}

}  // namespace render_server
