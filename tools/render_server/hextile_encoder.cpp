// Hextile and ZlibHex: 16 x 16 tiles, each solid, a background with subrectangles of one or
// many colours, or raw; ZlibHex may deflate a tile's raw pixels or its subrectangle body with
// two streams that last the session.
#include <stdexcept>

#include "classic_encoders.h"
#include "subrects.h"

namespace render_server {

namespace {

// Tiles are 16 x 16, so every in-tile coordinate and size minus one fits in four bits.
constexpr int kTile = 16;
// Hextile subencoding bits; one tile may combine background, foreground, any-subrects and
// coloured.
constexpr uint8_t kRaw = 1, kBackground = 2, kForeground = 4, kAnySubrects = 8, kColoured = 16;
// ZlibHex adds these: kZlibRaw stands alone in place of kRaw, while kZlibBody is ORed onto the
// normal bits.
constexpr uint8_t kZlibRaw = 32, kZlibBody = 64;
// Bodies shorter than this are not worth a zlib flush.
constexpr size_t kCompressBodyFrom = 32;

// The colours the client carries from tile to tile.
struct Carried {
  // Whether a colour has been sent earlier in this rectangle, and which one, so the next tile can
  // omit it when it is the same.
  bool background = false, foreground = false;
  uint32_t backgroundPixel = 0, foregroundPixel = 0;
};

struct Tile {
  uint8_t subencoding = 0;
  Bytes body;  // everything after the subencoding byte
};

// Builds one tile's subencoding and body, choosing the cheapest form. The subrectangle count is
// capped at min(255, raw / 2), because the count is one byte and each subrectangle costs at least
// two. Example at 4 bytes per pixel: a new background and three same-coloured subrectangles with a
// new foreground cost 4 + 1 + 4 + 6 = 15 bytes; three coloured ones cost 4 + 1 + 3 * 6 = 23; a
// full raw tile costs 1024.
void BuildTile(const ClientImage& image, const Rect& tile, Carried& carried, Tile& out) {
  const PixelFormat& f = image.format;
  const size_t bpp = size_t(f.BytesPerPixel());
  const uint64_t raw = RawBytes(image, tile);
  out.body.clear();
  out.subencoding = 0;
  const uint32_t background = DominantPixel(image, tile);
  std::vector<Subrect> subrects;
  const bool fits =
      FindSubrects(image, tile, background, std::min<uint64_t>(255, raw / 2), subrects);
  bool mono = fits && !subrects.empty();
  for (const Subrect& s : subrects) mono = mono && s.pixel == subrects.front().pixel;
  const bool newForeground =
      mono && (!carried.foreground || carried.foregroundPixel != subrects.front().pixel);
  const bool newBackground = !carried.background || carried.backgroundPixel != background;
  const size_t size =
      (newBackground ? bpp : 0) + (subrects.empty() ? 0 : 1) +
      (mono ? (newForeground ? bpp : 0) + 2 * subrects.size() : (bpp + 2) * subrects.size());
  // The tile goes raw when its subrectangles exceed the cap or the encoded form would be larger
  // than the raw pixels.
  if (!fits || size > raw) {
    out.subencoding = kRaw;
    image.Pack(tile, out.body);
    // Whether a raw tile keeps the colours differs between clients; say them again.
    carried = {};
    return;
  }
  if (newBackground) {
    out.subencoding |= kBackground;
    f.Put(out.body, background);
  }
  // The background counts as carried whether it was resent or not, because the client still holds
  // it.
  carried.background = true;
  carried.backgroundPixel = background;
  if (subrects.empty()) return;
  out.subencoding |= kAnySubrects;
  if (mono) {
    if (newForeground) {
      out.subencoding |= kForeground;
      f.Put(out.body, subrects.front().pixel);
    }
    carried.foreground = true;
    carried.foregroundPixel = subrects.front().pixel;
  } else {
    out.subencoding |= kColoured;
    // Each coloured subrectangle becomes the client's foreground in turn.
    carried.foreground = true;
    // After a coloured tile, the client's foreground is the last subrectangle's colour.
    carried.foregroundPixel = subrects.back().pixel;
  }
  PutU8(out.body, static_cast<uint8_t>(subrects.size()));
  for (const Subrect& s : subrects) {
    if (!mono) f.Put(out.body, s.pixel);
    // The position is packed as x in the high nibble and y in the low one, then width-1 and
    // height-1 the same way: a 2 x 1 subrectangle at (3, 5) gives 0x35 and 0x10.
    PutU8(out.body, static_cast<uint8_t>((s.x << 4) | s.y));
    PutU8(out.body, static_cast<uint8_t>(((s.width - 1) << 4) | (s.height - 1)));
  }
}

// Reserves a 2-byte length, appends the compressed data after it, then writes the real length back
// into those two bytes. It throws if compression fails or if the compressed data would not fit in
// 16 bits.
void PutCompressed(DeflateStream& stream, const Bytes& data, int level, Bytes& out) {
  const size_t lengthAt = out.size();
  PutU16(out, 0);
  if (!stream.Compress(data.data(), data.size(), level, out) || out.size() - lengthAt - 2 > 0xFFFF)
    throw std::runtime_error("zlib compression of a tile failed");
  SetU16At(out, lengthAt, static_cast<uint16_t>(out.size() - lengthAt - 2));
}

// Visits tiles row by row, with the right and bottom tiles cut to what remains: an area 40 wide
// gives tiles 16, 16 and 8 wide.
template <typename PerTile>
void ForEachTile(const Rect& area, PerTile perTile) {
  for (int y = area.y; y < area.y + area.height; y += kTile)
    for (int x = area.x; x < area.x + area.width; x += kTile)
      perTile(Rect{x, y, std::min(kTile, area.x + area.width - x),
                   std::min(kTile, area.y + area.height - y)});
}

}  // namespace

// Carried colours start empty for each rectangle, so the rectangle's first tile always states its
// background.
void EncodeHextile(ClassicState&, const ClientImage& image, const Rect& area, UpdateWriter& out) {
  Bytes& bytes = out.Begin(area, kEncodingHextile, "Hextile");
  Carried carried;
  Tile tile;
  ForEachTile(area, [&](const Rect& r) {
    BuildTile(image, r, carried, tile);
    PutU8(bytes, tile.subencoding);
    PutBytes(bytes, tile.body.data(), tile.body.size());
  });
  out.End();
}

void EncodeZlibHex(ClassicState& state, const ClientImage& image, const Rect& area,
                   UpdateWriter& out) {
  Bytes& bytes = out.Begin(area, kEncodingZlibHex, "ZlibHex");
  Carried carried;
  Tile tile;
  ForEachTile(area, [&](const Rect& r) {
    BuildTile(image, r, carried, tile);
    // Raw tiles are always deflated, through their own stream.
    if (tile.subencoding == kRaw) {
      PutU8(bytes, kZlibRaw);
      PutCompressed(state.zlibHexRaw, tile.body, state.compressLevel, bytes);
    } else if (tile.body.size() >= kCompressBodyFrom) {
      PutU8(bytes, tile.subencoding | kZlibBody);
      PutCompressed(state.zlibHexBody, tile.body, state.compressLevel, bytes);
    } else {
      PutU8(bytes, tile.subencoding);
      PutBytes(bytes, tile.body.data(), tile.body.size());
    }
  });
  out.End();
}

}  // namespace render_server
