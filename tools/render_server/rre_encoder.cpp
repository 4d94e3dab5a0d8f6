// RRE and CoRRE: a background pixel and solid subrectangles over it, with 16-bit or 8-bit
// coordinates. Areas that would take more bytes than their raw pixels go as Raw.
#include "classic_encoders.h"
#include "subrects.h"

namespace render_server {

namespace {

// CoRRE coordinates are single bytes.
constexpr int kCoRreMaxSide = 255;

// Encodes one area as RRE, or as CoRRE when compact is set; the two differ only in coordinate
// width. The header is a 4-byte count and the background pixel, and each subrectangle costs a
// pixel plus 8 (or 4) bytes. The subrectangle limit is chosen so the total never passes the raw
// size: a 10 x 10 area at 4 bytes per pixel is 400 raw bytes, allowing (400 - 8) / 12 = 32 RRE or
// 392 / 8 = 49 CoRRE subrectangles.
void EncodeRreArea(ClassicState& state, const ClientImage& image, const Rect& area,
                   UpdateWriter& out, bool compact) {
  const int bpp = image.format.BytesPerPixel();
  const size_t perSubrect = size_t(bpp) + (compact ? 4 : 8);
  const uint64_t raw = RawBytes(image, area);
  const uint32_t background = DominantPixel(image, area);
  std::vector<Subrect> subrects;
  const size_t limit = raw > 4 + size_t(bpp) ? (raw - 4 - bpp) / perSubrect : 0;
  // If more subrectangles than the limit would be needed, the area goes as Raw.
  if (!FindSubrects(image, area, background, limit, subrects)) {
    EncodeRaw(state, image, area, out);
    return;
  }
  Bytes& bytes =
      out.Begin(area, compact ? kEncodingCoRre : kEncodingRre, compact ? "CoRRE" : "RRE");
  PutU32(bytes, static_cast<uint32_t>(subrects.size()));
  image.format.Put(bytes, background);
  for (const Subrect& s : subrects) {
    image.format.Put(bytes, s.pixel);
    if (compact) {
      PutU8(bytes, static_cast<uint8_t>(s.x));
      PutU8(bytes, static_cast<uint8_t>(s.y));
      PutU8(bytes, static_cast<uint8_t>(s.width));
      PutU8(bytes, static_cast<uint8_t>(s.height));
    } else {
      PutU16(bytes, static_cast<uint16_t>(s.x));
      PutU16(bytes, static_cast<uint16_t>(s.y));
      PutU16(bytes, static_cast<uint16_t>(s.width));
      PutU16(bytes, static_cast<uint16_t>(s.height));
    }
  }
  out.End();
}

}  // namespace

void EncodeRre(ClassicState& state, const ClientImage& image, const Rect& area, UpdateWriter& out) {
  EncodeRreArea(state, image, area, out, false);
}

void EncodeCoRre(ClassicState& state, const ClientImage& image, const Rect& area,
                 UpdateWriter& out) {
  // CoRRE coordinates are single bytes, so the area is split into pieces of at most 255 x 255,
  // each sent as its own rectangle.
  ForEachPiece(area, kCoRreMaxSide, kCoRreMaxSide,
               [&](const Rect& piece) { EncodeRreArea(state, image, piece, out, true); });
}

}  // namespace render_server
