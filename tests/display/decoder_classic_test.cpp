/*
 * Checks the Raw, CopyRect, RRE, CoRRE and Hextile rectangle decoders against a hand-drawn
 * expectation. Each ClassicCase pairs a writer for the rectangle's body with a function that
 * paints the same meaning onto a Canvas. The parameterised tests fill the framebuffer and the
 * canvas with one pattern, decode, apply the expectation and compare every pixel, at 8, 16 and 32
 * bits per pixel. A second test splits each stream at every byte between two sends, and a marker
 * byte after the body proves the decoder consumed exactly its rectangle. The limit tests check
 * bounded buffering for absurd sizes and counts, quiet ends when the peer closes, and the soft
 * cursor reservation for CopyRect.
 */
#include <functional>

#include "core/exceptions.h"
#include "decoder_fixture.h"
#include "session/display_hooks.h"

namespace {

using decodertest::Canvas;
using decodertest::Colour;
using decodertest::Rect;
using rfbtest::WireBuilder;

constexpr int kWidth = 20, kHeight = 40;
// RFB encoding numbers as sent in each rectangle header.
enum : int32_t { kRaw = 0, kCopyRect = 1, kRre = 2, kCoRre = 4, kHextile = 5 };

// colour is an index passed through Colour(); x and y are relative to the rectangle's origin.
struct Subrect {
  int colour, x, y, w, h;
};

// RRE and CoRRE bodies differ only in the coordinate width.
void SubrectBody(WireBuilder& w, int bpp, bool corre, int background,
                 const std::vector<Subrect>& subrects) {
  // Both start with a 32-bit count and the background pixel, then give each subrectangle a pixel
  // and x, y, w, h. CoRRE writes those four as one byte each and RRE as two, so a subrectangle
  // costs bpp + 4 or bpp + 8 bytes.
  w.U32(static_cast<uint32_t>(subrects.size())).Pixel(Colour(background, bpp), bpp);
  for (const Subrect& s : subrects) {
    w.Pixel(Colour(s.colour, bpp), bpp);
    for (int v : {s.x, s.y, s.w, s.h})
      corre ? w.U8(static_cast<uint8_t>(v)) : w.U16(static_cast<uint16_t>(v));
  }
}

struct ClassicCase {
  const char* name;
  RectangleHeader rect;
  std::function<void(WireBuilder&, int bpp)> wire;
  // Draws what the rectangle means onto the canvas; a CopyRect reads the canvas as it was.
  std::function<void(Canvas&, int bpp)> expect;
};

// Copies a block on the canvas as if it had been copied aside first; only pixels whose
// source and destination are both on the screen move.
void CanvasCopy(Canvas& c, int sx, int sy, const RectangleHeader& r) {
  // The snapshot makes overlapping copies read their source as it was; without it, scrolling down
  // one row would copy row 0 into row 1 and then that new row 1 into row 2, smearing row 0 down
  // the screen.
  const Canvas before = c;
  for (int dy = 0; dy < r.height; ++dy)
    for (int dx = 0; dx < r.width; ++dx) {
      const int fx = sx + dx, fy = sy + dy, tx = r.x + dx, ty = r.y + dy;
      // A source pixel off the screen skips its destination, so a source at (15, 35) sized 10 x 10
      // changes only destinations (0..4, 0..4).
      if (fx < 0 || fy < 0 || fx >= c.Width() || fy >= c.Height() || tx >= c.Width() ||
          ty >= c.Height())
        continue;
      c.Set(tx, ty, before.At(fx, fy));
    }
}

// The CopyRect body is only the source x and y as two 16-bit values; bytes per pixel plays no
// part.
ClassicCase CopyCase(const char* name, int sx, int sy, RectangleHeader r) {
  return {
      name, r,
      [=](WireBuilder& w, int) { w.U16(static_cast<uint16_t>(sx)).U16(static_cast<uint16_t>(sy)); },
      [=](Canvas& c, int) { CanvasCopy(c, sx, sy, r); }};
}

ClassicCase SubrectCase(const char* name, bool corre, RectangleHeader r, int background,
                        std::vector<Subrect> subrects) {
  return {name, r,
          [=](WireBuilder& w, int bpp) { SubrectBody(w, bpp, corre, background, subrects); },
          [=](Canvas& c, int bpp) {
            // Background first, then the subrectangles in wire order, so a later one overwrites an
            // earlier one where they overlap.
            c.Fill(r.x, r.y, r.width, r.height, Colour(background, bpp));
            for (const Subrect& s : subrects)
              c.Fill(r.x + s.x, r.y + s.y, s.w, s.h, Colour(s.colour, bpp));
          }};
}

std::vector<ClassicCase> Cases() {
  std::vector<ClassicCase> cases = {
      {"raw rows land at the rectangle", Rect(2, 3, 3, 2, kRaw),
       [](WireBuilder& w, int bpp) {
         // Six pixels in row order fill 3 x 2; pixel i lands at (2 + i % 3, 3 + i / 3), so i = 4
         // goes to (3, 4).
         for (int i = 0; i < 6; ++i) w.Pixel(Colour(i + 1, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         for (int i = 0; i < 6; ++i) c.Set(2 + i % 3, 3 + i / 3, Colour(i + 1, bpp));
       }},
      {"raw reaching past the right and bottom edges is clipped", Rect(18, 38, 4, 3, kRaw),
       [](WireBuilder& w, int bpp) {
         // Of the 4 x 3 pixels only columns 18 and 19 of rows 38 and 39 are on the 20 x 40 screen,
         // yet all 12 are sent and must be read.
         for (int i = 0; i < 12; ++i) w.Pixel(Colour(i, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         for (int i = 0; i < 12; ++i) c.Set(18 + i % 4, 38 + i / 4, Colour(i, bpp));
       }},
      {"raw of width 0 reads nothing", Rect(5, 5, 0, 7, kRaw), [](WireBuilder&, int) {},
       [](Canvas&, int) {}},
      {"raw as wide as the screen fills its rows", Rect(0, 5, kWidth, 3, kRaw),
       [](WireBuilder& w, int bpp) {
         for (int i = 0; i < 3 * kWidth; ++i) w.Pixel(Colour(i % 50 + 1, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         for (int i = 0; i < 3 * kWidth; ++i)
           c.Set(i % kWidth, 5 + i / kWidth, Colour(i % 50 + 1, bpp));
       }},
      CopyCase("copyrect moves a block", 1, 2, Rect(10, 20, 5, 4, kCopyRect)),
      CopyCase("copyrect scrolling down one row overlaps its source", 0, 0,
               Rect(0, 1, kWidth, kHeight - 1, kCopyRect)),
      CopyCase("copyrect scrolling up one row overlaps its source", 0, 1,
               Rect(0, 0, kWidth, kHeight - 1, kCopyRect)),
      CopyCase("copyrect shifting right overlaps its source", 0, 0,
               Rect(3, 0, kWidth - 3, 10, kCopyRect)),
      CopyCase("copyrect shifting left overlaps its source", 3, 5,
               Rect(0, 5, kWidth - 3, 10, kCopyRect)),
      CopyCase("copyrect with its source partly off screen copies what exists", 15, 35,
               Rect(0, 0, 10, 10, kCopyRect)),
      CopyCase("copyrect of height 0 reads only its source", 3, 3, Rect(0, 0, 5, 0, kCopyRect)),
      {"hextile of 17x33 has tiles 16 and 1 wide, 16, 16 and 1 high", Rect(1, 2, 17, 33, kHextile),
       [](WireBuilder& w, int bpp) {
         // 17 x 33 splits into columns 16 and 1 wide and rows 16, 16 and 1 high; each of the six
         // tiles sends subencoding 2 (background given) and its colour, in row-major order.
         for (int t = 0; t < 6; ++t) w.U8(2).Pixel(Colour(t + 1, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         // Tile t sits at column t % 2 and row t / 2, so tile 3 is at (17, 18), 1 x 16.
         const int xs[] = {1, 17}, ws[] = {16, 1}, ys[] = {2, 18, 34}, hs[] = {16, 16, 1};
         for (int t = 0; t < 6; ++t)
           c.Fill(xs[t % 2], ys[t / 2], ws[t % 2], hs[t / 2], Colour(t + 1, bpp));
       }},
      {"hextile tile without a background uses the previous tile's", Rect(0, 0, 20, 16, kHextile),
       [](WireBuilder& w, int bpp) { w.U8(2).Pixel(Colour(3, bpp), bpp).U8(0); },
       [](Canvas& c, int bpp) { c.Fill(0, 0, 20, 16, Colour(3, bpp)); }},
      {"hextile foreground comes from the last coloured subrectangle", Rect(0, 0, 20, 16, kHextile),
       [](WireBuilder& w, int bpp) {
         // Subencoding 2 | 8 | 16 gives a background, subrectangles and a colour for each;
         // position bytes hold x in the high nibble and y in the low, size bytes width - 1 and
         // height - 1, so 0x11 0x11 is (1, 1) 2 x 2.
         w.U8(2 | 8 | 16).Pixel(Colour(1, bpp), bpp).U8(2);
         w.Pixel(Colour(2, bpp), bpp).U8(0x00).U8(0x00);  // (0,0) 1x1
         w.Pixel(Colour(3, bpp), bpp).U8(0x11).U8(0x11);  // (1,1) 2x2
         // The second tile, at x 16, sends no background, so colour 1 carries over, and its plain
         // subrectangle uses colour 3, the last coloured one; 0x12 0x21 is (1, 2) 3 x 2, or (17,
         // 2) on the screen.
         w.U8(8).U8(1).U8(0x12).U8(0x21);                 // plain: (1,2) 3x2 in the foreground
       },
       [](Canvas& c, int bpp) {
         c.Fill(0, 0, 16, 16, Colour(1, bpp));
         c.Set(0, 0, Colour(2, bpp));
         c.Fill(1, 1, 2, 2, Colour(3, bpp));
         c.Fill(16, 0, 4, 16, Colour(1, bpp));
         c.Fill(17, 2, 3, 2, Colour(3, bpp));
       }},
      {"hextile subrectangle bytes 0xF0 0x0F cover x 15, y 0, 1 wide, 16 high",
       Rect(2, 3, 16, 16, kHextile),
       [](WireBuilder& w, int bpp) {
         // Background 1, foreground 2, one subrectangle: 0xF0 gives x 15, y 0 and 0x0F gives width
         // 1, height 16, which is column 17 on the screen since the rectangle starts at x 2.
         w.U8(2 | 4 | 8)
             .Pixel(Colour(1, bpp), bpp)
             .Pixel(Colour(2, bpp), bpp)
             .U8(1)
             .U8(0xF0)
             .U8(0x0F);
       },
       [](Canvas& c, int bpp) {
         c.Fill(2, 3, 16, 16, Colour(1, bpp));
         c.Fill(17, 3, 1, 16, Colour(2, bpp));
       }},
      {"hextile subrectangles of every width cover exactly their pixels, and one reaching past "
       "its tile is drawn where the framebuffer clips it",
       Rect(0, 0, 17, 16, kHextile),
       [](WireBuilder& w, int bpp) {
         // For width w the position byte puts the run at x = 16 - w in row w - 1 and the size byte
         // makes it w x 1, so each ends at column 15; w = 3 sends 0xD2 0x20, (13, 2) 3 x 1.
         w.U8(2 | 8 | 16).Pixel(Colour(1, bpp), bpp).U8(16);
         for (int width = 1; width <= 16; ++width)  // row width - 1, ending at column 15
           w.Pixel(Colour(2 + width % 8, bpp), bpp)
               .U8(static_cast<uint8_t>((16 - width) << 4 | (width - 1)))
               .U8(static_cast<uint8_t>((width - 1) << 4));
         // The second tile is 1 wide at x 16; its subrectangle at (0, 0) is 4 x 1 (size byte
         // 0x30), reaching three columns past the tile but not past the screen.
         w.U8(2 | 4 | 8).Pixel(Colour(2, bpp), bpp).Pixel(Colour(3, bpp), bpp).U8(1).U8(0).U8(0x30);
       },
       [](Canvas& c, int bpp) {
         c.Fill(0, 0, 16, 16, Colour(1, bpp));
         for (int width = 1; width <= 16; ++width)
           c.Fill(16 - width, width - 1, width, 1, Colour(2 + width % 8, bpp));
         c.Fill(16, 0, 1, 16, Colour(2, bpp));
         // Columns 16 to 19 of row 0 show the run that overran its 1-wide tile.
         c.Fill(16, 0, 4, 1, Colour(3, bpp));
       }},
      {"hextile runs of one to four pixels paint in order, and those reaching past a tile at the "
       "screen's right edge or below a short tile at its bottom are clipped to the framebuffer",
       Rect(4, 16, 16, 24, kHextile),
       [](WireBuilder& w, int bpp) {
         // Each run is one pixel high: x and y within the tile, a width of 1 to 4, and a colour
         // index.
         struct Run {
           int x, y, width, colour;
         };
         const std::vector<std::pair<int, std::vector<Run>>> tiles = {
             {1, {{0, 0, 4, 2}, {1, 0, 2, 3}, {13, 1, 4, 4}, {15, 2, 2, 5}, {12, 3, 3, 6}}},
             {7, {{2, 7, 1, 2}, {3, 9, 3, 3}, {14, 0, 4, 4}}}};
         // The rectangle is 16 x 24 at (4, 16), so the first tile is 16 high and the second, at
         // (4, 32), only 8.
         for (const auto& [background, runs] : tiles) {
           w.U8(2 | 8 | 16).Pixel(Colour(background, bpp), bpp).U8(uint8_t(runs.size()));
           for (const Run& r : runs)
             w.Pixel(Colour(r.colour, bpp), bpp)
                 .U8(static_cast<uint8_t>(r.x << 4 | r.y))
                 .U8(static_cast<uint8_t>((r.width - 1) << 4));
         }
       },
       [](Canvas& c, int bpp) {
         c.Fill(4, 16, 16, 16, Colour(1, bpp));
         // The run {1, 0, 2, 3} comes after {0, 0, 4, 2} and overwrites columns 5 and 6.
         c.Fill(4, 16, 4, 1, Colour(2, bpp));
         c.Fill(5, 16, 2, 1, Colour(3, bpp));
         // {13, 1, 4, 4} would cover tile columns 13 to 16, screen columns 17 to 20; the screen
         // ends at 19.
         c.Fill(17, 17, 3, 1, Colour(4, bpp));
         c.Fill(19, 18, 1, 1, Colour(5, bpp));
         c.Fill(16, 19, 3, 1, Colour(6, bpp));
         c.Fill(4, 32, 16, 8, Colour(7, bpp));
         // In the second tile {2, 7} is (6, 39); {3, 9} lies at screen row 41, below both the
         // 8-high tile and the screen, and draws nothing.
         c.Set(6, 39, Colour(2, bpp));
         // {14, 0, 4, 4} starts at screen column 18 and keeps two of its four pixels.
         c.Fill(18, 32, 2, 1, Colour(4, bpp));
       }},
      {"hextile raw tile ignores the other bits", Rect(4, 4, 3, 2, kHextile),
       [](WireBuilder& w, int bpp) {
         // Bit 1 marks a raw tile, so no background pixel follows despite bit 2 and the 3 x 2
         // pixels come at once.
         w.U8(1 | 2 | 8);
         for (int i = 0; i < 6; ++i) w.Pixel(Colour(i + 2, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         for (int i = 0; i < 6; ++i) c.Set(4 + i % 3, 4 + i / 3, Colour(i + 2, bpp));
       }},
      {"hextile with a subrectangle count of 0 fills only the background",
       Rect(0, 0, 8, 8, kHextile),
       [](WireBuilder& w, int bpp) { w.U8(2 | 8).Pixel(Colour(4, bpp), bpp).U8(0); },
       [](Canvas& c, int bpp) { c.Fill(0, 0, 8, 8, Colour(4, bpp)); }},
      {"hextile tiles past the framebuffer are clipped but read", Rect(12, 30, 20, 16, kHextile),
       [](WireBuilder& w, int bpp) {
         // At (12, 30) the 20-wide rectangle has tiles 16 wide at x 12 and 4 wide at x 28; 0x55
         // 0xFF is (5, 5) 16 x 16, drawn from (17, 35).
         w.U8(2 | 4 | 8)
             .Pixel(Colour(1, bpp), bpp)
             .Pixel(Colour(2, bpp), bpp)
             .U8(1)
             .U8(0x55)
             .U8(0xFF);
         // The second tile lies wholly off the 20-wide screen, yet its 4 x 16 raw pixels must be
         // read.
         w.U8(1);
         for (int i = 0; i < 4 * 16; ++i) w.Pixel(Colour(5, bpp), bpp);
       },
       [](Canvas& c, int bpp) {
         c.Fill(12, 30, 16, 16, Colour(1, bpp));
         c.Fill(17, 35, 16, 16, Colour(2, bpp));
       }},
      {"hextile of width 0 reads nothing", Rect(3, 3, 0, 9, kHextile), [](WireBuilder&, int) {},
       [](Canvas&, int) {}},
  };
  // The same three layouts run as RRE and as CoRRE, differing only in coordinate width.
  for (bool corre : {false, true}) {
    const int32_t e = corre ? kCoRre : kRre;
    cases.push_back(SubrectCase(corre ? "corre later subrectangles paint over earlier ones"
                                      : "rre later subrectangles paint over earlier ones",
                                corre, Rect(1, 1, 10, 8, e), 1,
                                {{2, 1, 1, 4, 3}, {3, 3, 2, 4, 4}}));
    cases.push_back(SubrectCase(corre ? "corre with no subrectangles fills its background"
                                      : "rre with no subrectangles fills its background",
                                corre, Rect(4, 6, 7, 3, e), 5, {}));
    cases.push_back(SubrectCase(corre ? "corre subrectangles past the framebuffer are clipped"
                                      : "rre subrectangles past the framebuffer are clipped",
                                corre, Rect(15, 35, 9, 9, e), 6,
                                {{7, 3, 3, 10, 10}, {8, 0, 0, 1, 1}}));
  }
  return cases;
}

class ClassicDecoderTest : public decodertest::DecoderFixture,
                           public ::testing::WithParamInterface<PixelFormat> {
 protected:
  // A pattern in which every pixel differs from its neighbours, so copies and fills show.
  void Pattern(Canvas& canvas) {
    const int bpp = GetParam().BytesPerPixel();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // x + 3 * y alone is equal at (x, y) and (x + 3, y - 1); the XOR term (7x + y) & 0x3F
        // differs by 20 between them.
        const uint32_t v = Colour(x + 3 * y, bpp) ^ static_cast<uint32_t>((x * 7 + y) & 0x3F);
        session->GetFramebuffer().FillRect(x, y, 1, 1, v);
        canvas.Set(x, y, v);
      }
  }
};

TEST_P(ClassicDecoderTest, EachCaseDrawsExactlyItsPixelsAndConsumesItsBytes) {
  const int bpp = GetParam().BytesPerPixel();
  for (const ClassicCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh framebuffer per case keeps one case's pixels out of the next.
    MakeFramebuffer(kWidth, kHeight, GetParam(), 0);
    Canvas expected(kWidth, kHeight, 0);
    Pattern(expected);
    WireBuilder wire;
    c.wire(wire, bpp);
    Decode(c.rect, wire);
    c.expect(expected, bpp);
    ExpectScreen(expected);
  }
}

// Hextile draws a tile straight from the connection's read-ahead when the tile lies there whole
// and reads it piece by piece otherwise; Raw receives its rows straight into the framebuffer
// after taking what was read ahead (rows of a rectangle narrower than the screen one part each
// where they are long enough, through the network buffer where not). Wherever the reads split
// the stream, the screen and the bytes consumed are the same.
TEST_P(ClassicDecoderTest, StreamsSplitAnywhereAcrossReadsDrawTheSame) {
  const int bpp = GetParam().BytesPerPixel();
  struct Split {
    const char* name;
    RectangleHeader rect;
    WireBuilder wire;
    Canvas expected{kWidth, kHeight, 0};
  };
  // A raw tile at (0, 0) followed by a subrectangle tile at (0, 16) exercises both ways of reading
  // tiles.
  Split hextile{"hextile", Rect(0, 0, 16, 32, kHextile), {}};
  hextile.wire.U8(1);  // a raw tile at (0, 0)
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      hextile.wire.Pixel(Colour(x + 3 * y + 1, bpp), bpp);
      hextile.expected.Set(x, y, Colour(x + 3 * y + 1, bpp));
    }
  // At (0, 16): a background and two coloured subrectangles, (0,0) 4x1 and (5,5) 2x2.
  hextile.wire.U8(2 | 8 | 16).Pixel(Colour(1, bpp), bpp).U8(2);
  // 0x00 0x30 is (0, 0) 4 x 1; the next, 0x55 0x11, is (5, 5) 2 x 2, or (5, 21) on the screen.
  hextile.wire.Pixel(Colour(2, bpp), bpp).U8(0x00).U8(0x30);
  hextile.wire.Pixel(Colour(3, bpp), bpp).U8(0x55).U8(0x11);
  hextile.expected.Fill(0, 16, 16, 16, Colour(1, bpp));
  hextile.expected.Fill(0, 16, 4, 1, Colour(2, bpp));
  hextile.expected.Fill(5, 21, 2, 2, Colour(3, bpp));
  Split raw{"screen-wide raw", Rect(0, 2, kWidth, 4, kRaw), {}};
  for (int i = 0; i < 4 * kWidth; ++i) {
    raw.wire.Pixel(Colour(i % 60 + 1, bpp), bpp);
    raw.expected.Set(i % kWidth, 2 + i / kWidth, Colour(i % 60 + 1, bpp));
  }

  Split narrow{"raw narrower than the screen", Rect(1, 5, kWidth - 3, 3, kRaw), {}};
  for (int i = 0; i < 3 * (kWidth - 3); ++i) {
    narrow.wire.Pixel(Colour(i % 50 + 2, bpp), bpp);
    narrow.expected.Set(1 + i % (kWidth - 3), 5 + i / (kWidth - 3), Colour(i % 50 + 2, bpp));
  }

  auto send = [&](const std::vector<uint8_t>& part) {
    ASSERT_EQ(::send(peer, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  };
  for (const Split* stream : {&hextile, &raw, &narrow}) {
    const std::vector<uint8_t>& bytes = stream->wire.Data();
    // Splits run from 0 to the full size, so both the case with nothing read ahead and the case
    // with everything read ahead are covered.
    for (size_t split = 0; split <= bytes.size(); ++split) {
      SCOPED_TRACE(std::string(stream->name) + ", split after byte " + std::to_string(split));
      MakeFramebuffer(kWidth, kHeight, GetParam(), 0);
      // A one-byte read takes the marker and everything sent with it into the read-ahead.
      std::vector<uint8_t> first{kMarker};
      first.insert(first.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(split));
      send(first);
      uint8_t marker = 0;
      // Reading the one marker byte leaves the first split bytes in the read-ahead.
      session->ReadExact(&marker, 1);
      std::vector<uint8_t> rest(bytes.begin() + static_cast<ptrdiff_t>(split), bytes.end());
      // A trailing marker after the body lets the second read check where the decoder stopped.
      rest.push_back(kMarker);
      send(rest);
      // The decoder is called directly, looked up by the rectangle's encoding.
      FindRectangleDecoder(stream->rect.encoding)(*session, stream->rect);
      session->ReadExact(&marker, 1);
      EXPECT_EQ(marker, kMarker) << "the decoder did not consume exactly its rectangle";
      ExpectScreen(stream->expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ClassicDecoderTest,
                         ::testing::Values(pixel_formats::k8Bit, pixel_formats::k16Bit,
                                           pixel_formats::k32Bit),
                         [](const auto& info) {
                           // Names instances by depth, e.g. "16bpp".
                           return std::to_string(info.param.bitsPerPixel) + "bpp";
                         });

using ClassicDecoderLimits = decodertest::DecoderFixture;

TEST_F(ClassicDecoderLimits, RawRectangleFarLargerThanTheScreenIsReadInBoundedBands) {
  MakeFramebuffer(8, 8, pixel_formats::k32Bit, 0);
  // 65535 x 65535 pixels announced, then the server goes away after the first band.
  std::vector<uint8_t> some(2 << 20, 0x11);
  // 2 MiB can exceed the socket buffer, so a separate thread sends while the decoder reads;
  // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE, and shutdown
  // gives the decoder end of stream.
  std::thread writer([&] {
    ::send(peer, some.data(), some.size(), MSG_NOSIGNAL);
    ::shutdown(peer, SHUT_WR);
  });
  EXPECT_THROW(FindRectangleDecoder(kRaw)(*session, Rect(0, 0, 65535, 65535, kRaw)),
               QuietException);
  writer.join();
  // The announced rectangle is 65535 * 65535 * 4, about 17.2 GB, yet the buffer stays near 1 MiB.
  EXPECT_LE(session->NetworkBufferSize(), (1u << 20) + 256);
  // A row is 65535 * 4 = 262140 bytes, so 2 MiB covers rows 0 to 7 and pixel (7, 7) got written
  // before the stream ended.
  EXPECT_EQ(PixelAt(7, 7), 0x11111111u);
}

TEST_F(ClassicDecoderLimits, RreCountOfFourBillionNeverAllocatesForAllOfIt) {
  MakeFramebuffer(8, 8, pixel_formats::k32Bit, 0);
  WireBuilder wire;
  wire.U32(0xFFFFFFFF).Pixel(0x123456, 4);
  // Only three of the announced 4294967295 subrectangles follow, each 4 + 8 = 12 bytes.
  for (int i = 0; i < 3; ++i) wire.Pixel(0xABCDEF, 4).U16(1).U16(1).U16(2).U16(2);
  ::send(peer, wire.Data().data(), wire.Size(), 0);
  ::shutdown(peer, SHUT_WR);
  EXPECT_THROW(FindRectangleDecoder(kRre)(*session, Rect(0, 0, 8, 8, kRre)), QuietException);
  // The bound allows 65536 subrectangles of 12 bytes at a time, against about 51.5 GB for the
  // whole count.
  EXPECT_LE(session->NetworkBufferSize(), 65536u * 12 + 256);
  // The background is painted before subrectangles are read; (0, 0) lies outside the one at (1, 1)
  // 2 x 2.
  EXPECT_EQ(PixelAt(0, 0), 0x123456u);
}

// Records what the soft cursor is asked to take off the screen.
class RecordingCursor : public SoftCursorHooks {
 public:
  void ReserveCursorArea(int x, int y, int width, int height) override {
    // The fifth field, the encoding, is unused here and set to 0.
    reserved.push_back({x, y, width, height, 0});
  }
  void ReleaseCursorArea() override { ++released; }
  std::vector<RectangleHeader> reserved;
  int released = 0;
};

TEST_F(ClassicDecoderLimits, CopyRectTakesTheSoftCursorOffItsSource) {
  MakeFramebuffer(kWidth, kHeight, pixel_formats::k16Bit, 0);
  RecordingCursor cursor;
  session->SetSoftCursorHooks(&cursor);
  // The reservation must be the source (10, 11) with the rectangle's 5 x 6, not the destination
  // (1, 2), since a cursor drawn there would be copied along.
  Decode(Rect(1, 2, 5, 6, kCopyRect), WireBuilder().U16(10).U16(11));
  // The session holds a pointer to this local, so it is detached before the local goes out of
  // scope.
  session->SetSoftCursorHooks(nullptr);
  ASSERT_EQ(cursor.reserved.size(), 1u);
  EXPECT_EQ(cursor.reserved[0].x, 10);
  EXPECT_EQ(cursor.reserved[0].y, 11);
  EXPECT_EQ(cursor.reserved[0].width, 5);
  EXPECT_EQ(cursor.reserved[0].height, 6);
}

TEST_F(ClassicDecoderLimits, PeerClosingInsideAScreenWideRawRectangleEndsTheSessionQuietly) {
  MakeFramebuffer(kWidth, kHeight, pixel_formats::k32Bit, 0);
  const std::vector<uint8_t> half(kWidth * 4 * 2, 0x11);  // two of four rows
  ::send(peer, half.data(), half.size(), 0);
  ::shutdown(peer, SHUT_WR);
  // Only two of the four rows arrive before end of stream.
  EXPECT_THROW(FindRectangleDecoder(kRaw)(*session, Rect(0, 0, kWidth, 4, kRaw)), QuietException);
  // The rows were received under the bitmap lock, which is free again.
  EXPECT_NE(session->BitmapLock().trylock(), 0);
  // Unlocks the mutex that the successful trylock just took.
  session->BitmapLock().unlock();
}

TEST_F(ClassicDecoderLimits, PeerClosingInsideAHextileTileEndsTheSessionQuietly) {
  MakeFramebuffer(kWidth, kHeight, pixel_formats::k32Bit, 0);
  WireBuilder wire;
  // Subencoding 2 | 8 | 16 with a count of 3, but the stream stops inside the first subrectangle,
  // after its colour and position byte.
  wire.U8(2 | 8 | 16).Pixel(1, 4).U8(3).Pixel(2, 4).U8(0);  // two subrectangles missing
  ::send(peer, wire.Data().data(), wire.Size(), 0);
  ::shutdown(peer, SHUT_WR);
  EXPECT_THROW(FindRectangleDecoder(kHextile)(*session, Rect(0, 0, 16, 16, kHextile)),
               QuietException);
  // The lock held for the row of tiles was released on the way out.
  EXPECT_NE(session->BitmapLock().trylock(), 0);
  session->BitmapLock().unlock();
}

}  // namespace
