// The decoders behind the session's own update loop: a scripted server sends one update with
// a rectangle of every encoding, and the client's framebuffer must hold exactly its pixels.
#include "decoder_fixture.h"
#include "support/session_harness.h"

namespace {

using decodertest::Canvas;
using decodertest::Colour;
using decodertest::Deflater;
using decodertest::PixelBytes;
using decodertest::SomePixels;
using rfbtest::HandshakeScript;
using rfbtest::SessionHarness;
using rfbtest::WireBuilder;

// Each test runs a scripted handshake in one pixel format and then checks the client's own
// framebuffer, not a framebuffer the test builds.
class DecoderSessionTest : public ::testing::TestWithParam<PixelFormat> {
 protected:
  // The decoders are registered before h.Start, so they are in place when the session begins. The
  // screen is 64 x 48 in the parameter's format.
  void SetUp() override {
    RegisterClassicDecoders();
    RegisterZlibDecoders();
    RegisterTightDecoder();
    script.format = GetParam();
    script.width = 64;
    script.height = 48;
    h.Start(script);
    ASSERT_FALSE(HasFailure());
  }
  void ExpectScreen(const Canvas& expected) {
    // Every differing pixel is counted, but only the first five are reported, through the
    // post-increment in the condition. A matching pixel skips the increment by short-circuit.
    int differences = 0;
    for (int y = 0; y < expected.Height(); ++y)
      for (int x = 0; x < expected.Width(); ++x)
        if (h.PixelAt(x, y) != expected.At(x, y) && differences++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is 0x" << std::hex << h.PixelAt(x, y)
                        << ", expected 0x" << expected.At(x, y);
    EXPECT_EQ(differences, 0);
  }
  HandshakeScript script;
  SessionHarness h;
};

TEST_P(DecoderSessionTest, UpdateWithEveryEncodingDrawsExactlyItsPixels) {
  const int b = GetParam().BytesPerPixel();
  Canvas expected(64, 48, 0);
  WireBuilder update;
  // Nine rectangles: the eight that draw, plus the LastRect marker at the end.
  update.UpdateHeader(9);

  const auto raw = SomePixels(6 * 5, b, 1);
  update.RectHeader(1, 1, 6, 5, 0).Bytes(PixelBytes(raw, b));
  expected.Put(1, 1, 6, 5, raw);

  // CopyRect from (1, 1). The raw rectangle above must already be drawn, so the same pixels appear
  // again at (40, 30).
  update.RectHeader(40, 30, 6, 5, 1).U16(1).U16(1);
  expected.Put(40, 30, 6, 5, raw);

  // RRE with one subrectangle at (2, 3), 4 x 2, relative to the rectangle, so it lands at (12, 4)
  // on screen.
  update.RectHeader(10, 1, 10, 8, 2)
      .U32(1)
      .Pixel(Colour(1, b), b)
      .Pixel(Colour(2, b), b)
      .U16(2)
      .U16(3)
      .U16(4)
      .U16(2);
  expected.Fill(10, 1, 10, 8, Colour(1, b));
  expected.Fill(12, 4, 4, 2, Colour(2, b));

  // CoRRE is the same shape with byte coordinates: subrectangle (1, 1), 8 x 1, lands at (23, 2).
  update.RectHeader(22, 1, 10, 8, 4)
      .U32(1)
      .Pixel(Colour(3, b), b)
      .Pixel(Colour(4, b), b)
      .U8(1)
      .U8(1)
      .U8(8)
      .U8(1);
  expected.Fill(22, 1, 10, 8, Colour(3, b));
  expected.Fill(23, 2, 8, 1, Colour(4, b));

  // Hextile splits 20 x 16 into a 16 x 16 tile and a 4 x 16 tile. The first tile sets background,
  // foreground and one subrectangle: 0x22 places it at (2, 2) and 0x33 makes it 4 x 4.
  update.RectHeader(0, 10, 20, 16, 5)
      .U8(2 | 4 | 8)
      .Pixel(Colour(5, b), b)
      .Pixel(Colour(6, b), b)
      .U8(1)
      .U8(0x22)
      .U8(0x33);
  // Subencoding 0 for the second tile keeps the previous background. That is why the whole 20 x 16
  // area expects colour 5.
  update.U8(0);
  expected.Fill(0, 10, 20, 16, Colour(5, b));
  expected.Fill(2, 12, 4, 4, Colour(6, b));

  // One Deflater per encoding, so each compressed stream starts with its own zlib header.
  Deflater zlib, zlibHex, tight;
  const auto zpixels = SomePixels(8 * 8, b, 2);
  const auto z = zlib.Compress(PixelBytes(zpixels, b));
  update.RectHeader(30, 10, 8, 8, 6).U32(static_cast<uint32_t>(z.size())).Bytes(z);
  expected.Put(30, 10, 8, 8, zpixels);

  const auto hpixels = SomePixels(16 * 4, b, 3);
  const auto zh = zlibHex.Compress(PixelBytes(hpixels, b));
  // ZlibHex sends one 16 x 4 tile with subencoding 32: compressed raw pixels behind a 16-bit
  // length.
  update.RectHeader(40, 10, 16, 4, 8).U8(32).U16(static_cast<uint16_t>(zh.size())).Bytes(zh);
  expected.Put(40, 10, 16, 4, hpixels);

  // Tight with the copy filter: full pixels unless the format takes 3-byte ones (it does not).
  const auto tpixels = SomePixels(10 * 6, b, 4);
  const auto t = tight.Compress(PixelBytes(tpixels, b));
  // Control byte 0x00 selects stream 0 with no filter byte, so the data are copy-filtered pixels.
  update.RectHeader(2, 30, 10, 6, 7).U8(0x00).Bytes(decodertest::CompactLength(t.size())).Bytes(t);
  expected.Put(2, 30, 10, 6, tpixels);

  update.RectHeader(0, 0, 0, 0, -224);  // LastRect
  h.Peer().Send(update);
  // On failure, this prints the text of the first message box, if the session raised one.
  ASSERT_TRUE(h.WaitRegionUpdated())
      << (h.Boxes().empty() ? std::string("no message") : h.Boxes()[0].text);
  ExpectScreen(expected);
}

TEST_P(DecoderSessionTest, CorruptTightStreamEndsTheSessionWithAWarning) {
  // Twenty bytes reach the 12-byte threshold, so the decoder reads them as compressed data and
  // inflate rejects them.
  h.Peer().Send(WireBuilder()
                    .UpdateHeader(1)
                    .RectHeader(0, 0, 8, 8, 7)
                    .U8(0x00)
                    .U8(20)
                    .Bytes(std::vector<uint8_t>(20, 0x5C)));
  ASSERT_TRUE(h.WaitUpdateThreadEnded());
  const auto boxes = h.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::Warning);
  // rfind at position 0 only matches when the text starts with the prefix.
  EXPECT_EQ(boxes[0].text.rfind("zlib inflate() error: ", 0), 0u) << boxes[0].text;
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderSessionTest,
                         ::testing::Values(pixel_formats::k16Bit, pixel_formats::k32Bit),
                         [](const auto& info) {
                           return std::to_string(info.param.bitsPerPixel) + "bpp";
                         });

}  // namespace
