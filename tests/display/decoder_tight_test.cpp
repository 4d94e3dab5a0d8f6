/*
 * Tests the Tight decoder against a small server-side Tight encoder written here. Each case writes
 * a control byte, any palette or fill colour, and the filtered data, compressing through the
 * fixture's four Deflaters so they stay in step with the decoder's four zlib streams for the whole
 * test. Decode then runs the decoder and confirms it consumed exactly the rectangle, and the
 * framebuffer is compared pixel by pixel with a Canvas built from the same pixels. The error tests
 * capture the viewer log or catch WarningException, to tell rectangles that are only logged and
 * skipped apart from faults that end the session. Every TEST_P runs over four formats, including
 * two depth-24 formats that use Tight's 3-byte pixels.
 */
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codec_support/jpeg_compress.h"
#include "core/exceptions.h"
#include "decoder_fixture.h"

namespace {

using decodertest::Canvas;
using decodertest::CompactLength;
using decodertest::Deflater;
using decodertest::Rect;
using decodertest::SomePixels;
using rfbtest::WireBuilder;
using Samples = quarlin_test::JpegSamples;

constexpr int kWidth = 48, kHeight = 40;
constexpr int32_t kTight = 7;
// kDepth24 puts red at bit 16 and blue at bit 0; kDepth24Bgr swaps the red and blue shifts.
constexpr PixelFormat kDepth24{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
constexpr PixelFormat kDepth24Bgr{32, 24, 0, 1, 255, 255, 255, 0, 8, 16};

// The shifts are not checked, so both depth-24 formats here qualify, whichever of red or blue sits
// at bit 0.
bool ThreeBytePixels(const PixelFormat& f) {
  return f.bitsPerPixel == 32 && f.depth == 24 && f.redMax == 255 && f.greenMax == 255 &&
         f.blueMax == 255;
}

int Channel(uint32_t pixel, int c, const PixelFormat& f) {
  const int shift[3] = {f.redShift, f.greenShift, f.blueShift};
  const int max[3] = {f.redMax, f.greenMax, f.blueMax};
  // The maximum is used as a mask, which assumes each max is one less than a power of two.
  return static_cast<int>((pixel >> shift[c]) & max[c]);
}

uint32_t FromChannels(const int v[3], const PixelFormat& f) {
  // There is no masking here: callers must pass channel values already within each max.
  return uint32_t(v[0]) << f.redShift | uint32_t(v[1]) << f.greenShift |
         uint32_t(v[2]) << f.blueShift;
}

// Pixel values a format can hold, with every channel in range.
std::vector<uint32_t> FormatPixels(size_t count, const PixelFormat& f, uint32_t seed) {
  // Takes 24-bit values: red comes from the low byte, green from the middle byte and blue from the
  // top byte, each masked to its max. With 255 everywhere, 0x123456 gives red 0x56, green 0x34 and
  // blue 0x12.
  auto raw = SomePixels(count, 4, seed);
  for (auto& p : raw) {
    const int v[3] = {int(p & f.redMax), int((p >> 8) & f.greenMax), int((p >> 16) & f.blueMax)};
    p = FromChannels(v, f);
  }
  return raw;
}

// The server's half of Tight, enough to write every kind of rectangle.
void TightPixel(WireBuilder& w, uint32_t pixel, const PixelFormat& f) {
  // Three-byte pixels go as red, green, blue in that order, whatever the shifts. Other formats
  // send the whole pixel value.
  if (ThreeBytePixels(f))
    w.U8(static_cast<uint8_t>(Channel(pixel, 0, f)))
        .U8(static_cast<uint8_t>(Channel(pixel, 1, f)))
        .U8(static_cast<uint8_t>(Channel(pixel, 2, f)));
  else
    w.Pixel(pixel, f.BytesPerPixel());
}

// Filtered data goes as it is under 12 bytes, otherwise compressed behind a compact length.
void TightData(WireBuilder& w, const std::vector<uint8_t>& filtered, Deflater& stream) {
  // Example: a 1 x 2 rectangle is at most 8 bytes, so it goes as it is. At 12 bytes or more the
  // data are compressed.
  if (filtered.size() < 12) {
    w.Bytes(filtered);
    return;
  }
  // Compressing through the caller's Deflater continues that stream. The same Deflater must
  // therefore serve the same stream number that the control byte names.
  const auto compressed = stream.Compress(filtered);
  w.Bytes(CompactLength(compressed.size())).Bytes(compressed);
}

std::vector<uint8_t> CopyFiltered(const std::vector<uint32_t>& pixels, const PixelFormat& f) {
  WireBuilder w;
  for (uint32_t p : pixels) TightPixel(w, p, f);
  return w.Data();
}

// The encoder side of the gradient filter: what must be sent for these pixels.
std::vector<uint8_t> GradientFiltered(const std::vector<uint32_t>& pixels, int width,
                                      const PixelFormat& f) {
  const int height = static_cast<int>(pixels.size()) / width;
  const int max[3] = {f.redMax, f.greenMax, f.blueMax};
  auto at = [&](int x, int y, int c) {
    // Positions left of column 0 or above row 0 count as 0, so on the first row the prediction is
    // simply the left neighbour.
    return x < 0 || y < 0 ? 0 : Channel(pixels[size_t(y) * width + x], c, f);
  };
  WireBuilder w;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int residue[3];
      for (int c = 0; c < 3; ++c) {
        // Column 0 is predicted from the pixel above. Elsewhere the prediction is left + above -
        // upper-left, clamped to 0..max. For example, 250 + 250 - 10 clamps to 255 when max is
        // 255.
        const int prediction =
            x == 0 ? at(x, y - 1, c)
                   : std::clamp(at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c), 0, max[c]);
        // Masking wraps negative residues: 7 predicted as 200 with max 255 sends (7 - 200) & 255 =
        // 63.
        residue[c] = (at(x, y, c) - prediction) & max[c];
      }
      if (ThreeBytePixels(f))
        w.U8(uint8_t(residue[0])).U8(uint8_t(residue[1])).U8(uint8_t(residue[2]));
      else
        w.Pixel(FromChannels(residue, f), f.BytesPerPixel());
    }
  return w.Data();
}

// A new fixture is built for each test, so the four Deflaters start fresh, matching a new session.
// Within a test they carry their dictionaries from rectangle to rectangle.
class TightDecoderTest : public decodertest::DecoderFixture,
                         public ::testing::WithParamInterface<PixelFormat> {
 protected:
  static constexpr uint32_t kScreen = 0x0;
  void SetUp() override {
    DecoderFixture::SetUp();
    MakeFramebuffer(kWidth, kHeight, GetParam(), kScreen);
  }
  const PixelFormat& F() { return GetParam(); }
  Deflater streams[4];
};

struct TightCase {
  const char* name;
  RectangleHeader rect;
  // Writes the rectangle (for the format) and returns the pixels it stands for.
  std::function<std::vector<uint32_t>(WireBuilder&, const PixelFormat&, Deflater*)> wire;
};

std::vector<TightCase> Cases() {
  std::vector<TightCase> cases;
  // Copy filter, with and without the filter byte, small (sent as it is) and compressed.
  for (const RectangleHeader r : {Rect(3, 2, 1, 2, kTight), Rect(5, 6, 20, 10, kTight)})
    for (bool filterByte : {false, true})
      for (int stream : {0, 3})
        cases.push_back({"copy filter", r, [=](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                           const auto pixels =
                               FormatPixels(size_t(r.width) * r.height, f, 11 + stream);
                           // The stream number goes in bits 4 and 5. Bit 6 (0x40) says that a
                           // filter id follows; filter 0 is copy. Stream 0 gets seed 11 and stream
                           // 3 gets seed 14.
                           w.U8(static_cast<uint8_t>((stream | (filterByte ? 4 : 0)) << 4));
                           if (filterByte) w.U8(0);
                           TightData(w, CopyFiltered(pixels, f), s[stream]);
                           return pixels;
                         }});
  cases.push_back(
      {"fill", Rect(4, 4, 30, 20, kTight), [](WireBuilder& w, const PixelFormat& f, Deflater*) {
         const uint32_t colour = FormatPixels(1, f, 5)[0];
         w.U8(0x80);
         TightPixel(w, colour, f);
         return std::vector<uint32_t>(30 * 20, colour);
       }});
  // Two colours: one bit per pixel, rows padded to whole bytes whose spare bits are noise.
  for (int height : {5, 6})
    cases.push_back({"two-colour palette", Rect(1, 1, 10, height, kTight),
                     [=](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                       const auto colours = FormatPixels(2, f, 21);
                       std::vector<uint32_t> pixels;
                       WireBuilder rows;
                       for (int y = 0; y < height; ++y) {
                         // Pixel x uses bit 15 - x, most significant first. The 10 pixels fill
                         // bits 15..6, and 0x3F sets the 6 bits that are left, which the decoder
                         // must ignore.
                         uint16_t bits = 0x3F;  // the 6 spare bits of the second byte
                         for (int x = 0; x < 10; ++x) {
                           const int b = (x * 3 + y) % 4 == 0;
                           bits |= static_cast<uint16_t>(b << (15 - x));
                           pixels.push_back(colours[b]);
                         }
                         rows.U16(bits);
                       }
                       // 0x60 is stream 2 with a filter byte; filter 1 is palette; 1 means two
                       // colours. Height 5 gives 10 row bytes, sent as they are, and height 6
                       // gives 12 bytes, compressed.
                       w.U8(0x60).U8(1).U8(1);
                       for (uint32_t c : colours) TightPixel(w, c, f);
                       TightData(w, rows.Data(), s[2]);
                       return pixels;
                     }});
  // 256 colours: a byte per pixel.
  cases.push_back({"256-colour palette", Rect(0, 20, 32, 16, kTight),
                   [](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                     const auto colours = FormatPixels(256, f, 31);
                     std::vector<uint32_t> pixels;
                     std::vector<uint8_t> indices;
                     for (int i = 0; i < 32 * 16; ++i) {
                       const uint8_t index = static_cast<uint8_t>((i * 7) ^ (i >> 3));
                       indices.push_back(index);
                       pixels.push_back(colours[index]);
                     }
                     // 0x40 selects stream 0 with a filter byte, then palette, then 255 for 256
                     // colours. The 512 one-byte indices are compressed.
                     w.U8(0x40).U8(1).U8(255);
                     for (uint32_t c : colours) TightPixel(w, c, f);
                     TightData(w, indices, s[0]);
                     return pixels;
                   }});
  // Gradient: edges of rows and columns, compressed and sent as it is.
  for (const RectangleHeader r :
       {Rect(2, 3, 13, 7, kTight), Rect(40, 38, 1, 2, kTight), Rect(0, 0, 2, 1, kTight)})
    cases.push_back({"gradient filter", r, [=](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                       const auto pixels =
                           FormatPixels(size_t(r.width) * r.height, f, 41 + r.width);
                       // 0x50 is stream 1 with a filter byte, then filter 2 (gradient). The 13 x 7
                       // case is compressed; 1 x 2 and 2 x 1 hold at most 8 bytes, so they go as
                       // they are.
                       w.U8(0x50).U8(2);
                       TightData(w, GradientFiltered(pixels, r.width, f), s[1]);
                       return pixels;
                     }});
  // Noise whose compressed data comes in several pieces, each inflating to part of a row.
  cases.push_back({"gradient filter over several pieces of input", Rect(0, 0, 700, 64, kTight),
                   [](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                     const auto pixels = FormatPixels(700 * 64, f, 45);
                     // At 700 pixels wide the rectangle runs far past the 48-pixel screen, so the
                     // decoder must clip every row while still consuming all of it.
                     w.U8(0x60).U8(2);
                     TightData(w, GradientFiltered(pixels, 700, f), s[2]);
                     return pixels;
                   }});
  // Reaching past the screen: clipped, read in full.
  cases.push_back({"copy filter past the screen's corner", Rect(40, 35, 16, 16, kTight),
                   [](WireBuilder& w, const PixelFormat& f, Deflater* s) {
                     const auto pixels = FormatPixels(16 * 16, f, 51);
                     // No filter byte on stream 0. Canvas::Put clips the expected pixels the same
                     // way the decoder must clip its own.
                     w.U8(0x00);
                     TightData(w, CopyFiltered(pixels, f), s[0]);
                     return pixels;
                   }});
  return cases;
}

TEST_P(TightDecoderTest, EachKindOfRectangleDrawsExactlyItsPixels) {
  Canvas expected(kWidth, kHeight, kScreen);
  // The cases run in order on one fixture, so the streams carry over between them and the expected
  // canvas keeps each case's pixels. After each case the whole screen is compared.
  for (const TightCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rect.width) + "x" +
                 std::to_string(c.rect.height));
    WireBuilder wire;
    const auto pixels = c.wire(wire, F(), streams);
    Decode(c.rect, wire);
    expected.Put(c.rect.x, c.rect.y, c.rect.width, c.rect.height, pixels);
    ExpectScreen(expected);
  }
}

TEST_P(TightDecoderTest, PaletteCountOfZeroIsRejected) {
  StartLogCapture();
  ::send(peer, "\x40\x01\x00", 3, 0);
  try {
    FindRectangleDecoder(kTight)(*session, Rect(0, 0, 4, 4, kTight));
    FAIL() << "no exception";
  } catch (const WarningException& e) {
    EXPECT_TRUE(e.CloseFlag());
    EXPECT_EQ(e.Text(), "Tight encoding: error receiving palette.\n");
  }
  EXPECT_NE(LogText().find("Tight encoding: error receiving palette."), std::string::npos);
}

TEST_P(TightDecoderTest, UnknownFilterAndControlValuesEndTheSession) {
  // Filter id 3, and control 0xA0 above fill (0x8) and JPEG (0x9), are both rejected. Neither
  // string holds a zero byte, so strlen gives its full length.
  for (const char* bytes : {"\x40\x03", "\xA0"}) {
    ::send(peer, bytes, std::strlen(bytes), 0);
    EXPECT_THROW(FindRectangleDecoder(kTight)(*session, Rect(0, 0, 4, 4, kTight)),
                 WarningException);
  }
}

TEST_P(TightDecoderTest, ResetBitsStartStreamsAfresh) {
  const auto first = FormatPixels(8 * 8, F(), 61), second = FormatPixels(8 * 8, F(), 62);
  WireBuilder wire;
  // Control 0x10 is stream 1 with no reset bits.
  wire.U8(0x10);
  TightData(wire, CopyFiltered(first, F()), streams[1]);
  Decode(Rect(0, 0, 8, 8, kTight), wire);

  // The server starts stream 1 anew and says so with bit 1; 0x0F resets all four.
  for (uint8_t control : {uint8_t(0x12), uint8_t(0x1F)}) {
    // A fresh Deflater begins with a zlib header, which the decoder only accepts after resetting
    // stream 1: bit 1 in 0x12, or all four low bits in 0x1F.
    Deflater fresh;
    WireBuilder again;
    again.U8(control);
    TightData(again, CopyFiltered(second, F()), fresh);
    Decode(Rect(8, 0, 8, 8, kTight), again);
  }
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Put(0, 0, 8, 8, first);
  expected.Put(8, 0, 8, 8, second);
  ExpectScreen(expected);

  // Without the reset bit the fresh stream's header is taken as data: a corrupt stream.
  Deflater fresh;
  WireBuilder wrong;
  wrong.U8(0x10);
  TightData(wrong, CopyFiltered(second, F()), fresh);
  StartLogCapture();
  // The thrown exception passes through Decode's guard, which shuts the socket so the writer
  // thread can finish.
  EXPECT_THROW(Decode(Rect(16, 0, 8, 8, kTight), wrong), WarningException);
  EXPECT_NE(LogText().find("zlib inflate() error: "), std::string::npos) << LogText();
}

TEST_P(TightDecoderTest, ElevenBytesTravelAsTheyAreAndTwelveCompressed) {
  // Two colours, 8 pixels wide: one byte per row.
  const auto colours = FormatPixels(2, F(), 71);
  for (int rows : {11, 12}) {
    WireBuilder wire;
    wire.U8(0x40).U8(1).U8(1);
    for (uint32_t c : colours) TightPixel(wire, c, F());
    // 0xF0 sets the top four bits, so pixels 0..3 take colours[1] and pixels 4..7 take colours[0].
    std::vector<uint8_t> bits(static_cast<size_t>(rows), 0xF0);
    if (rows == 11) {
      wire.Bytes(bits);
    } else {
      const auto compressed = streams[0].Compress(bits);
      wire.Bytes(CompactLength(compressed.size())).Bytes(compressed);
    }
    Decode(Rect(0, 0, 8, rows, kTight), wire);
    EXPECT_EQ(PixelAt(0, rows - 1), colours[1]);
    EXPECT_EQ(PixelAt(7, rows - 1), colours[0]);
  }
}

TEST_P(TightDecoderTest, CompactLengthsOfOneTwoAndThreeBytes) {
  // The same 10-byte compressed row data announced in 1, 2 and 3 bytes (the longer forms
  // carry zero high parts), then a rectangle whose data really needs 3 bytes.
  const auto pixels = FormatPixels(16, F(), 81);
  Canvas expected(kWidth, kHeight, kScreen);
  for (int form = 1; form <= 3; ++form) {
    const auto compressed = streams[0].Compress(CopyFiltered(pixels, F()));
    // Under 128 bytes the length fits in one byte. The 2- and 3-byte forms then pad it with a zero
    // high part: 0x80 flags that another byte follows.
    ASSERT_LT(compressed.size(), 128u);
    WireBuilder wire;
    wire.U8(0x00);
    const uint8_t low = static_cast<uint8_t>(compressed.size());
    if (form == 1) wire.U8(low);
    if (form == 2) wire.U8(low | 0x80).U8(0);
    if (form == 3) wire.U8(low | 0x80).U8(0x80).U8(0);
    wire.Bytes(compressed);
    Decode(Rect(0, form, 16, 1, kTight), wire);
    expected.Put(0, form, 16, 1, pixels);
  }
  // Noise does not compress: 96 x 96 pixels need more than 16383 compressed bytes.
  const auto noise = FormatPixels(96 * 96, F(), 82);
  WireBuilder wire;
  wire.U8(0x00);
  const auto filtered = CopyFiltered(noise, F());
  const auto compressed = streams[0].Compress(filtered);
  ASSERT_EQ(CompactLength(compressed.size()).size(), 3u);
  wire.Bytes(CompactLength(compressed.size())).Bytes(compressed);
  Decode(Rect(10, 10, 96, 96, kTight), wire);
  expected.Put(10, 10, 96, 96, noise);
  ExpectScreen(expected);
}

TEST_P(TightDecoderTest, ZeroLengthsAbandonTheRectangleAndTheSessionGoesOn) {
  StartLogCapture();
  // A length of 0 is logged and the rectangle skipped. Decode's marker check shows that nothing
  // more was read, and the screen stays blank.
  Decode(Rect(0, 0, 8, 8, kTight), WireBuilder().U8(0x00).U8(0));  // basic compression
  Decode(Rect(0, 0, 8, 8, kTight), WireBuilder().U8(0x90).U8(0));  // JPEG
  EXPECT_NE(LogText().find("Tight encoding: bad data received from server."), std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("Incorrect data received from the server."), std::string::npos)
      << LogText();
  ExpectScreen(Canvas(kWidth, kHeight, kScreen));
}

TEST_P(TightDecoderTest, TooFewRowsAreLoggedTooManyEndTheSession) {
  StartLogCapture();
  const auto pixels = FormatPixels(8 * 3, F(), 91);
  WireBuilder shortWire;
  shortWire.U8(0x00);
  TightData(shortWire, CopyFiltered(pixels, F()), streams[0]);
  // Three rows are sent for a 4-row rectangle: this is logged, and the three rows are still drawn.
  Decode(Rect(0, 0, 8, 4, kTight), shortWire);
  EXPECT_NE(LogText().find("Tight encoding: wrong number of scan lines."), std::string::npos)
      << LogText();
  Canvas expected(kWidth, kHeight, kScreen);
  expected.Put(0, 0, 8, 3, pixels);
  ExpectScreen(expected);

  WireBuilder longWire;
  longWire.U8(0x00);
  TightData(longWire, CopyFiltered(FormatPixels(8 * 6, F(), 92), F()), streams[0]);
  // Six rows for the same rectangle is an error that ends the session.
  EXPECT_THROW(Decode(Rect(0, 0, 8, 4, kTight), longWire), WarningException);
}

TEST_P(TightDecoderTest, CompressedLengthAboveWhatTheRectangleCanNeedEndsTheSession) {
  ::send(peer, "\x00\xFF\xFF\x7F", 4, 0);  // 2,097,151 bytes for a 4 x 4 rectangle
  EXPECT_THROW(FindRectangleDecoder(kTight)(*session, Rect(0, 0, 4, 4, kTight)), WarningException);
  // The decoder must reject the length before sizing its buffers to it, so both buffers stay
  // small.
  EXPECT_LT(session->NetworkBufferSize(), 65536u);
  EXPECT_LT(session->ZlibBufferSize(), 65536u);
}

// A JPEG made with libjpeg from 8-bit samples, rows packed.
std::vector<uint8_t> MakeJpeg(int width, int height, const std::vector<uint8_t>& samples,
                              Samples layout) {
  // The row stride is taken as the sample bytes divided by the height, and the quality is 95.
  return quarlin_test::compress_jpeg(samples.data(), width, height, samples.size() / height, layout,
                                     95);
}

// Smooth colour content, which JPEG keeps close.
std::vector<uint8_t> SmoothRgb(int width, int height) {
  // For 40 x 30, red runs from 40 to 196, green from 200 down to 113 and blue from 90 to 158, all
  // within a byte.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<uint8_t>(40 + x * 4));
      rgb.push_back(static_cast<uint8_t>(200 - y * 3));
      rgb.push_back(static_cast<uint8_t>(90 + (x + y)));
    }
  return rgb;
}

WireBuilder JpegRect(const std::vector<uint8_t>& jpeg) {
  WireBuilder w;
  // Control 0x90 marks a JPEG: a compact length, then the file, with no zlib stream.
  w.U8(0x90).Bytes(CompactLength(jpeg.size())).Bytes(jpeg);
  return w;
}

TEST_P(TightDecoderTest, JpegRectangleMatchesItsImageWithinJpegError) {
  const int w = 40, h = 30;
  const auto rgb = SmoothRgb(w, h);
  Decode(Rect(4, 5, w, h, kTight), JpegRect(MakeJpeg(w, h, rgb, Samples::rgb)));
  const int max[3] = {F().redMax, F().greenMax, F().blueMax};
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Each channel is scaled back to 0..255 before it is compared, so formats with narrower
        // channels are judged on the same scale.
        const int shown = Channel(PixelAt(4 + x, 5 + y), c, F()) * 255 / max[c];
        worst = std::max(worst, std::abs(shown - rgb[(size_t(y) * w + x) * 3 + c]));
      }
  EXPECT_LE(worst, 12);
  // The pixels just left of the rectangle and just right of it must stay untouched.
  EXPECT_EQ(PixelAt(3, 5), kScreen);
  EXPECT_EQ(PixelAt(4 + w, 5), kScreen);
}

TEST_P(TightDecoderTest, GreyJpegIsShownGrey) {
  const int w = 16, h = 16;
  std::vector<uint8_t> grey(size_t(w) * h, 128);
  Decode(Rect(0, 0, w, h, kTight), JpegRect(MakeJpeg(w, h, grey, Samples::grey)));
  const int max[3] = {F().redMax, F().greenMax, F().blueMax};
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(Channel(PixelAt(7, 7), c, F()) * 255 / max[c], 128, 9) << c;
}

TEST_P(TightDecoderTest, JpegOfAnotherSizeOrColourModelIsRejectedAndNothingDrawn) {
  StartLogCapture();
  // A 16 x 8 image does not match the 16 x 16 rectangle, so it is logged and skipped.
  Decode(Rect(0, 0, 16, 16, kTight), JpegRect(MakeJpeg(16, 8, SmoothRgb(16, 8), Samples::rgb)));
  EXPECT_NE(LogText().find("Tight Encoding: Wrong JPEG data received."), std::string::npos)
      << LogText();
  std::vector<uint8_t> cmyk(16 * 16 * 4, 77);
  Decode(Rect(0, 0, 16, 16, kTight), JpegRect(MakeJpeg(16, 16, cmyk, Samples::cmyk)));
  // libjpeg-turbo cannot turn four components into RGB: it says so, and nothing is drawn.
  EXPECT_NE(LogText().find("Tight encoding: JPEG decoding failed: "), std::string::npos)
      << LogText();
  ExpectScreen(Canvas(kWidth, kHeight, kScreen));
}

TEST_P(TightDecoderTest, BrokenJpegCostsOnlyItsRectangle) {
  StartLogCapture();
  auto jpeg = MakeJpeg(16, 16, SmoothRgb(16, 16), Samples::rgb);
  // Compact lengths 0x80 0x01 (128) and 0xFF 0xFF 0xFF (4194303) of bytes that are no JPEG.
  for (size_t length : {size_t(128), size_t(4194303)}) {
    std::vector<uint8_t> junk(length, 0x33);
    Decode(Rect(0, 0, 1024, 1024, kTight), JpegRect(junk));
  }
  // A JPEG cut short: the rows before the cut may show, nothing is drawn outside the rectangle.
  jpeg.resize(jpeg.size() / 2);
  Decode(Rect(0, 0, 16, 16, kTight), JpegRect(jpeg));
  EXPECT_NE(LogText().find("JPEG decoding failed"), std::string::npos) << LogText();
  // These pixels lie just outside the 16 x 16 rectangle, to the right of it and below it.
  EXPECT_EQ(PixelAt(16, 0), kScreen);
  EXPECT_EQ(PixelAt(0, 16), kScreen);
}

using TightByHand = decodertest::DecoderFixture;

TEST_F(TightByHand, GradientPredictionClampsAtBothEndsAndWrapsItsResidues) {
  // A 4 x 4 screen with a 2 x 2 rectangle at (1, 1) leaves a border that must stay 0. The 12
  // residue bytes reach the threshold, so they are compressed.
  MakeFramebuffer(4, 4, kDepth24, 0);
  // Residues (red, green, blue) of a 2 x 2 rectangle worked out by hand:
  //   row 0: (200, 10, 0) -> (200, 10, 0); (56, 240, 0) predicted (200, 10, 0) -> (0, 250, 0)
  //   row 1: (56, 240, 0) predicted from above -> (0, 250, 0);
  //          (7, 3, 0) predicted red 0 + 0 - 200 -> 0, green 250 + 250 - 10 -> 255 -> (7, 2, 0)
  const std::vector<uint8_t> residues = {200, 10, 0, 56, 240, 0, 56, 240, 0, 7, 3, 0};
  Deflater stream;
  WireBuilder wire;
  wire.U8(0x40).U8(2);
  TightData(wire, residues, stream);
  Decode(Rect(1, 1, 2, 2, kTight), wire);
  EXPECT_EQ(PixelAt(1, 1), 0xC80A00u);
  EXPECT_EQ(PixelAt(2, 1), 0x00FA00u);
  EXPECT_EQ(PixelAt(1, 2), 0x00FA00u);
  EXPECT_EQ(PixelAt(2, 2), 0x070200u);
}

TEST_F(TightByHand, ThreeBytePixelFillPaintsRed) {
  MakeFramebuffer(4, 4, kDepth24, 0);
  // The three bytes are red, green, blue; kDepth24 puts red at bit 16, giving 0xFF0000.
  Decode(Rect(0, 0, 4, 4, kTight), WireBuilder().U8(0x80).U8(0xFF).U8(0).U8(0));
  EXPECT_EQ(PixelAt(3, 3), 0xFF0000u);
}

INSTANTIATE_TEST_SUITE_P(Formats, TightDecoderTest,
                         ::testing::Values(pixel_formats::k16Bit, kDepth24, kDepth24Bgr,
                                           pixel_formats::k32Bit),
                         [](const auto& info) {
                           const PixelFormat& f = info.param;
                           // The suffix comes from redShift 0, so kDepth24Bgr is named
                           // 32bpp_depth24_bgr.
                           return std::to_string(f.bitsPerPixel) + "bpp_depth" +
                                  std::to_string(f.depth) + (f.redShift == 0 ? "_bgr" : "");
                         });

}  // namespace
