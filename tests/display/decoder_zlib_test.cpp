/*
 * Tests, at 16 and 32 bits per pixel, how the Zlib and ZlibHex decoders turn wire bytes into
 * pixels on a 40x24 framebuffer. Each test builds the server's bytes with WireBuilder and
 * compresses them through a Deflater that plays a server zlib stream. It decodes them through the
 * fixture and compares the whole screen with a hand-drawn Canvas. A Deflater is kept across
 * rectangles and tiles wherever the decoder must keep its own inflate stream in step, and failure
 * cases check the log and that later data still decodes.
 */
#include "core/exceptions.h"
#include "decoder_fixture.h"

namespace {

using decodertest::Canvas;
using decodertest::Colour;
using decodertest::Deflater;
using decodertest::PixelBytes;
using decodertest::Rect;
using decodertest::SomePixels;
using rfbtest::WireBuilder;

constexpr int kWidth = 40, kHeight = 24;
// Initial value of the framebuffer and of each expected Canvas, so any pixel a decoder leaves
// alone still matches.
constexpr uint32_t kScreen = 0x42;
// RFB encoding numbers for rectangle headers; Raw shows that the stream stayed in step after a
// failure.
enum : int32_t { kRaw = 0, kZlib = 6, kZlibHex = 8 };
// Subencoding bits of a ZlibHex tile; several may be set at once, and the tests check which one
// takes precedence.
enum : uint8_t {
  kTileRaw = 1,
  kBackground = 2,
  kForeground = 4,
  kAnySubrects = 8,
  kColoured = 16,
  kZlibRawTile = 32,
  kZlibHexTile = 64
};

WireBuilder ZlibRect(const std::vector<uint8_t>& compressed) {
  WireBuilder w;
  w.U32(static_cast<uint32_t>(compressed.size())).Bytes(compressed);
  return w;
}

class ZlibDecoderTest : public decodertest::DecoderFixture,
                        public ::testing::WithParamInterface<PixelFormat> {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    MakeFramebuffer(kWidth, kHeight, GetParam(), kScreen);
  }
  int B() { return GetParam().BytesPerPixel(); }
};

TEST_P(ZlibDecoderTest, RectanglesDrawTheirPixelsAndShareOneStream) {
  // One server stream compresses both rectangles, so the decoder must keep its inflate state
  // between Decode calls.
  Deflater server;
  Canvas expected(kWidth, kHeight, kScreen);
  // The second rectangle repeats the first one's pixels: its data refers back into the
  // stream's history and decodes only after the first.
  const auto pixels = SomePixels(5 * 6, B(), 1);
  for (RectangleHeader r : {Rect(3, 4, 5, 6, kZlib), Rect(30, 10, 5, 6, kZlib)}) {
    Decode(r, ZlibRect(server.Compress(PixelBytes(pixels, B()))));
    expected.Put(r.x, r.y, r.width, r.height, pixels);
  }
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, RectangleReachingPastTheScreenIsClippedAndReadInFull) {
  Deflater server;
  const auto pixels = SomePixels(8 * 7, B(), 2);
  // At (36,20) the 8x7 rectangle runs to x 44 and y 27, past the 40x24 screen; all 56 pixels must
  // still be read, though only a 4x4 corner is visible.
  Decode(Rect(36, 20, 8, 7, kZlib), ZlibRect(server.Compress(PixelBytes(pixels, B()))));
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Put(36, 20, 8, 7, pixels);
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, StreamThatDoesNotStartWithTheFirstRectangleIsAbandonedAndTheSessionGoesOn) {
  Deflater server;
  const auto pixels = SomePixels(6 * 6, B(), 3);
  server.Compress(PixelBytes(pixels, B()));  // the rectangle this client never saw
  // This block depends on the discarded block's history, which the client's fresh inflater never
  // had.
  const auto second = server.Compress(PixelBytes(pixels, B()));
  StartLogCapture();
  Decode(Rect(0, 0, 6, 6, kZlib), ZlibRect(second));
  // -3 is zlib's Z_DATA_ERROR; the screen must stay as it was.
  EXPECT_NE(LogText().find("zlib inflate error: -3"), std::string::npos) << LogText();
  Canvas expected(kWidth, kHeight, kScreen);
  ExpectScreen(expected);
  // The stream stayed in step: the next rectangle decodes.
  Decode(Rect(1, 1, 1, 1, kRaw), WireBuilder().Pixel(Colour(2, B()), B()));
  expected.Set(1, 1, Colour(2, B()));
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, DataInflatingToLessThanTheRectangleDrawsNothing) {
  Deflater server;
  StartLogCapture();
  // 15 pixels inflate for a 4x4 rectangle that needs 16, so the short result is logged and nothing
  // is drawn.
  Decode(Rect(0, 0, 4, 4, kZlib),
         ZlibRect(server.Compress(PixelBytes(SomePixels(15, B(), 4), B()))));
  EXPECT_NE(LogText().find("zlib data inflated to"), std::string::npos) << LogText();
  ExpectScreen(Canvas(kWidth, kHeight, kScreen));
}

TEST_P(ZlibDecoderTest, CompressedLengthNoRectangleCanNeedEndsTheSessionWithoutAllocating) {
  StartLogCapture();
  ::send(peer, "\x7f\xff\xff\xff", 4, 0);
  try {
    FindRectangleDecoder(kZlib)(*session, Rect(0, 0, 16, 16, kZlib));
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_TRUE(e.CloseFlag());
    EXPECT_NE(e.Text().find("more than a 16x16 rectangle can need"), std::string::npos) << e.Text();
  }
  // The network buffer stays under 1 MiB, so the length was rejected before any buffer grew to it.
  EXPECT_LT(session->NetworkBufferSize(), 1u << 20);
  EXPECT_NE(LogText().find("more than a 16x16 rectangle can need"), std::string::npos);
}

// One ZlibHex tile as the server writes it.
struct HexTile {
  uint8_t subencoding;
  std::vector<uint8_t>
      body;  // what follows the subencoding byte (compressed tiles: length and data)
};

// There is no overall length: a ZlibHex rectangle is only its tiles in order, so the decoder must
// find each tile's end from the tile's own contents.
WireBuilder HexRect(const std::vector<HexTile>& tiles) {
  WireBuilder w;
  for (const HexTile& t : tiles) w.U8(t.subencoding).Bytes(t.body);
  return w;
}

// A 16-bit length followed by the stream's output; the stream passed in decides which of the
// decoder's two inflate streams must follow it.
std::vector<uint8_t> Compressed(Deflater& stream, const std::vector<uint8_t>& data) {
  const auto c = stream.Compress(data);
  return WireBuilder().U16(static_cast<uint16_t>(c.size())).Bytes(c).Data();
}

TEST_P(ZlibDecoderTest, ZlibHexTilesOfEveryKindDrawTheirPixels) {
  Deflater rawTiles, bodies;
  const int b = B();
  const auto raw1 = SomePixels(16 * 16, b, 5), raw2 = SomePixels(16 * 16, b, 6),
             zraw = SomePixels(8 * 16, b, 7);
  const auto zraw2 = SomePixels(16 * 16, b, 8);
  // A body with a background, a foreground and one plain subrectangle (2,3) 4x2.
  const auto body =
      WireBuilder().Pixel(Colour(3, b), b).Pixel(Colour(4, b), b).U8(1).U8(0x23).U8(0x31).Data();
  // The last tile sets no background, so it keeps colour 3 from the compressed body, and its
  // subrectangle byte 0xF0 packs width 16, height 1.
  const std::vector<HexTile> tiles = {
      {kTileRaw, PixelBytes(raw1, b)},
      {kTileRaw | kZlibRawTile, PixelBytes(raw2, b)},  // Raw wins over ZlibRaw
      {kZlibRawTile, Compressed(rawTiles, PixelBytes(zraw, b))},
      {kZlibHexTile | kBackground | kForeground | kAnySubrects, Compressed(bodies, body)},
      {kZlibRawTile | kZlibHexTile, Compressed(rawTiles, PixelBytes(zraw2, b))},  // ZlibRaw wins
      {kAnySubrects | kColoured,
       WireBuilder().U8(1).Pixel(Colour(6, b), b).U8(0x00).U8(0xF0).Data()},
  };
  // Tiles at x 0, 16 and 32 (8 wide) in two rows; the second row is cut by the screen's
  // bottom at 24.
  Decode(Rect(0, 0, 40, 32, kZlibHex), HexRect(tiles));
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Put(0, 0, 16, 16, raw1);
  expected.Put(16, 0, 16, 16, raw2);
  expected.Put(32, 0, 8, 16, zraw);
  expected.Fill(0, 16, 16, 16, Colour(3, b));
  expected.Fill(2, 19, 4, 2, Colour(4, b));
  expected.Put(16, 16, 16, 16, zraw2);
  expected.Fill(32, 16, 8, 16, Colour(3, b));  // background carried from the compressed body
  expected.Fill(32, 16, 16, 1, Colour(6, b));
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, ZlibHexColoursCarryOverToTheNextRectangle) {
  const int b = B();
  Decode(Rect(0, 0, 4, 4, kZlibHex),
         HexRect({{kBackground | kForeground,
                   WireBuilder().Pixel(Colour(1, b), b).Pixel(Colour(2, b), b).Data()}}));
  // This tile gives no colours: background 1 and foreground 2 carry over from the last rectangle,
  // and bytes 0x11, 0x11 place a 2x2 at tile offset (1,1), which is (11,11) on screen.
  Decode(Rect(10, 10, 6, 6, kZlibHex),
         HexRect({{kAnySubrects, WireBuilder().U8(1).U8(0x11).U8(0x11).Data()}}));
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Fill(0, 0, 4, 4, Colour(1, b));
  expected.Fill(10, 10, 6, 6, Colour(1, b));
  expected.Fill(11, 11, 2, 2, Colour(2, b));
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, ZlibRawTileThatFailsToInflateIsLeftAloneAndLaterTilesDecode) {
  const int b = B();
  Deflater bodies;
  const auto garbage = WireBuilder().U16(6).Bytes("\x12\x34\x56\x78\x9a\xbc", 6).Data();
  const auto after = SomePixels(16 * 4, b, 9);
  StartLogCapture();
  Decode(Rect(0, 0, 48, 4, kZlibHex),
         HexRect({{kZlibRawTile, garbage},
                  {kTileRaw, PixelBytes(after, b)},
                  {kZlibHexTile | kBackground,
                   Compressed(bodies, WireBuilder().Pixel(Colour(5, b), b).Data())}}));
  EXPECT_NE(LogText().find("zlib inflate error: -3"), std::string::npos) << LogText();
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Put(16, 0, 16, 4, after);
  // The last tile inflates through the separate body stream, which the raw stream's failure does
  // not touch.
  expected.Fill(32, 0, 16, 4, Colour(5, b));
  ExpectScreen(expected);
}

TEST_P(ZlibDecoderTest, ZlibHexTileLengthNoTileCanNeedSkipsOnlyThatTile) {
  const int b = B();
  std::vector<uint8_t> oversized = WireBuilder().U16(60000).Data();
  oversized.resize(2 + 60000, 0x5A);
  StartLogCapture();
  Decode(Rect(0, 0, 32, 2, kZlibHex),
         HexRect({{kZlibHexTile | kBackground, oversized},
                  {kBackground, WireBuilder().Pixel(Colour(7, b), b).Data()}}));
  EXPECT_NE(LogText().find("more than a tile can need"), std::string::npos) << LogText();
  // The zlib buffer stays small: the 60000-byte tile is skipped by its length, not inflated into
  // the buffer.
  EXPECT_LT(session->ZlibBufferSize(), 4096u);
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Fill(16, 0, 16, 2, Colour(7, b));
  ExpectScreen(expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ZlibDecoderTest,
                         ::testing::Values(pixel_formats::k16Bit, pixel_formats::k32Bit),
                         [](const auto& info) {
                           return std::to_string(info.param.bitsPerPixel) + "bpp";
                         });

}  // namespace
