// Colour-cell codecs: cell layout, colour words, how far decoded images may stray from their
// source, grey staying grey, and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "codec/coder_harness.h"
#include "colorcell.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;
using coder_harness::decode_tile;
using coder_harness::encode_tile;
using coder_harness::pixels16;
using coder_harness::pixels32;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kColorcell = 0x1;
constexpr uint32_t kExtendedColorcell = 0x2;
constexpr uint32_t kGreycell = 0x8;

// The channels a codec works on: 8-bit red, green, blue at 32 bpp; the raw 5-6-5 fields at 16.
void channels_of(int bpp, uint32_t v, int c[3]) {
  if (bpp == 32) {
    c[0] = int(v >> 16 & 255), c[1] = int(v >> 8 & 255), c[2] = int(v & 255);
  } else {
    c[0] = int(v >> 11 & 31), c[1] = int(v >> 5 & 63), c[2] = int(v & 31);
  }
}

Bytes encode_image(uint32_t codec, const Image& image) {
  const auto out = encode_tile(codec, image.bpp, image.bytes.data(), image.width, image.height,
                               image.bytes_per_line);
  EXPECT_EQ(out.result, QUARLIN_OK);
  return out.bytes;
}

Image decode_image(uint32_t codec, int bpp, const Bytes& payload, int width, int height) {
  const auto out = decode_tile(codec, bpp, payload, width, height);
  EXPECT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.consumed, payload.size());
  return Image::from_packed(out.bytes.data(), width, height, bpp);
}

// ---- layout ----

TEST(Colorcell, FiveByFiveTileHasFourCellsOfSixBytes) {
  Image image(5, 5, 32);
  image.set_pixel(4, 4, 0xFFFFFF);  // the 1 x 1 cell: bright over a black rest
  image.set_pixel(0, 0, 0xFFFFFF);  // top-left of the 4 x 4 cell
  image.set_pixel(4, 0, 0xFFFFFF);  // top of the 1 x 4 cell
  image.set_pixel(3, 4, 0xFFFFFF);  // right end of the 4 x 1 cell
  const Bytes out = encode_image(kColorcell, image);
  ASSERT_EQ(out.size(), 24u);
  const auto bitmap = [&](int cell) { return out[6 * cell + 4] | out[6 * cell + 5] << 8; };
  EXPECT_EQ(bitmap(0), 0x8000);  // top-left pixel takes the highest of 16 bits
  EXPECT_EQ(bitmap(1), 0x0008);  // top of 4 takes bit 3
  EXPECT_EQ(bitmap(2), 0x0001);  // the rightmost of 4 takes bit 0
  EXPECT_EQ(bitmap(3), 0x0000);  // a single pixel cannot exceed its own threshold
  EXPECT_EQ(decode_image(kColorcell, 32, out, 5, 5).packed(), image.packed());
}

TEST(Colorcell, UniformCellKeepsThePreviousCellsSecondColour) {
  Image image(8, 4, 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      image.set_pixel(x, y, x < 4 ? ((x + y) % 2 ? 0xFFFFFF : 0) : 0x808080);
  const Bytes out = encode_image(kColorcell, image);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  // 0x80 rounds to r5 = 16, g6 = 32: 0x8410. Colour 1 stays white; no pixel takes it.
  EXPECT_EQ(Bytes(out.begin() + 6, out.end()), (Bytes{0x10, 0x84, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST(Colorcell, ColourWordsWidenWithRounding) {
  const Bytes cell{0x21, 0x08, 0xFF, 0xFF, 0x01, 0x80};  // colours 0x0821, 0xFFFF
  const auto px = pixels32(decode_tile(kColorcell, 32, cell, 4, 4).bytes);
  EXPECT_EQ(px[0], 0x00FFFFFFu);
  EXPECT_EQ(px[15], 0x00FFFFFFu);
  EXPECT_EQ(px[1], 0x00080408u);
  EXPECT_EQ(pixels16(decode_tile(kColorcell, 16, cell, 4, 4).bytes)[5], 0x0821u);
}

TEST(Greycell, EqualGreyBytesCarryNoBitmap) {
  const auto out = decode_tile(kGreycell, 32, {0x85, 0x85, 0xAA}, 4, 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.consumed, 2u);
  EXPECT_EQ(pixels32(out.bytes), std::vector<uint32_t>(16, 0x000A0A0A));
}

TEST(Greycell, GreyAndColourFormsOfBlackStillCarryABitmap) {
  const auto out = decode_tile(kGreycell, 32, {0x80, 0x00, 0x00, 0x00, 0x80}, 4, 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.consumed, 5u);
}

TEST(Greycell, DecoderReadsTheBitmapWhenTheWrittenGreyBytesDiffer) {
  // Grey levels 3 and 67 give the same 16-bit colour, but the bytes differ, so a bitmap
  // follows: the decoder must take it, or it would read the bitmap as the next cell.
  const Bytes payload{0x83, 0xC3, 0x00, 0x80, 0x9F, 0x9F};
  const auto out = decode_tile(kGreycell, 16, payload, 8, 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.consumed, payload.size());
  const auto px = pixels16(out.bytes);
  EXPECT_EQ(px[0], 0x18C3u);
  EXPECT_EQ(px[4], uint16_t((31 << 11) | (62 << 5) | 31));  // second cell: grey 31
}

TEST(Greycell, EncoderWritesGreyFormsAndTheBitmapOnlyWhenNeeded) {
  Image image(12, 4, 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) {
      uint32_t v = 0x646464;                                  // cell 0: uniform grey 100
      if (x >= 4 && x < 8) v = x == 4 ? 0xC8C8C8 : 0x282828;  // cell 1: grey 200 and grey 40
      if (x >= 8) v = 0x204060;                               // cell 2: uniform colour
      image.set_pixel(x, y, v);
    }
  const Bytes out = encode_image(kGreycell, image);
  // Cell 0: class 1 is empty (grey 0) against grey 50 -> both grey, values differ -> bitmap 0.
  // Cell 1: grey 20 and grey 100, bitmap of the left column. Cell 2: class 1 empty (grey 0)
  // against an RGB555 colour -> exactly one grey form -> bitmap.
  const uint16_t word = uint16_t((((0x20 * 31 + 127) / 255) << 10) |
                                 (((0x40 * 31 + 127) / 255) << 5) | ((0x60 * 31 + 127) / 255));
  EXPECT_EQ(out, (Bytes{0x80 | 50, 0x80, 0x00, 0x00, 0x80 | 20, 0x80 | 100, 0x88, 0x88,
                        uint8_t(word >> 8), uint8_t(word), 0x80, 0x00, 0x00}));
}

TEST(ExtendedColorcell, UniformBlockIsFourBytes) {
  Image image(16, 16, 32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) image.set_pixel(x, y, 0x336699);
  const Bytes out = encode_image(kExtendedColorcell, image);
  const uint16_t c0 = (0x33 >> 3) << 10 | (0x66 >> 3) << 5 | (0x99 >> 3);
  const uint16_t c1 = (0x33 >> 3) << 11 | (0x66 >> 2) << 5 | (0x99 >> 3);
  EXPECT_EQ(out, (Bytes{uint8_t(c0 >> 8), uint8_t(c0), uint8_t(c1), uint8_t(c1 >> 8)}));
}

TEST(ExtendedColorcell, ClippedBlockNumbersOnlyItsQuadrants) {
  // 20 x 20: a flat 16 x 16 block, then a 4 x 16 block of noise whose two 4 x 8 quadrants
  // are cut into 4 x 4 cells.
  Image image(20, 20, 32);
  Random rng(3);
  for (int y = 0; y < 20; ++y)
    for (int x = 16; x < 20; ++x) image.set_pixel(x, y, rng.next() & 0xFFFFFF);
  const Bytes out = encode_image(kExtendedColorcell, image);
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[4], 0x83);
  const Image decoded = decode_image(kExtendedColorcell, 32, out, 20, 20);
  EXPECT_EQ(decoded.pixel(0, 0), 0u);
}

// The split thresholds belong to the context they were set on, one pair per depth: a block of
// noise that a default context splits is one whole-block cell (4 colour bytes and 16 row masks)
// for a context told never to split at that depth.
TEST(ExtendedColorcell, SplitThresholdsBelongToTheirContextAndDepth) {
  Random rng(9);
  Image noise32(16, 16, 32), noise16(16, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      noise32.set_pixel(
          x, y,
          (40 + rng.next() % 160) << 16 | (40 + rng.next() % 160) << 8 | (40 + rng.next() % 160));
      noise16.set_pixel(
          x, y, (5 + rng.next() % 20) << 11 | (10 + rng.next() % 40) << 5 | (5 + rng.next() % 20));
    }
  coder_harness::context_ptr tuned = coder_harness::new_context();
  coder_harness::context_ptr other = coder_harness::new_context();
  quarlin::set_extended_colorcell_thresholds_32(tuned.get(), 1.0, 1.0);
  auto payload = [](const Image& image, quarlin_ctx* ctx) {
    EncodeOptions options;
    options.ctx = ctx;
    const Encoded e = encode(kExtendedColorcell, image, nullptr, options);
    EXPECT_EQ(e.result, QUARLIN_OK);
    return payload_of(e.stream);
  };
  const Bytes whole = payload(noise32, tuned.get());
  ASSERT_EQ(whole.size(), 36u);
  EXPECT_EQ(whole[0] & 0x80, 0);
  EXPECT_NE(payload(noise32, other.get()).at(0) & 0x80, 0);
  EXPECT_NE(payload(noise16, tuned.get()).at(0) & 0x80, 0);
  quarlin::set_extended_colorcell_thresholds_16(tuned.get(), 7.0, 1.0);  // clamped to 1
  EXPECT_EQ(payload(noise16, tuned.get()).size(), 36u);
}

// Whole-block colours that agree at five bits per channel but not in green's sixth bit: the
// block takes colour 0 everywhere, so grey stays grey.
TEST(ExtendedColorcell, EqualColoursDecodeAsColourZero) {
  const uint16_t c0 = 10 << 10 | 10 << 5 | 10;  // RGB555 grey 80
  const uint16_t c1 = 10 << 11 | 21 << 5 | 10;  // RGB565 with green 84
  const Bytes payload{uint8_t(c0 >> 8), uint8_t(c0), uint8_t(c1), uint8_t(c1 >> 8)};
  const auto wide = decode_tile(kExtendedColorcell, 32, payload, 16, 16);
  ASSERT_EQ(wide.result, QUARLIN_OK);
  EXPECT_EQ(wide.consumed, 4u);
  EXPECT_EQ(pixels32(wide.bytes), std::vector<uint32_t>(256, 0x505050));
  // At 16 bpp colour 1 must equal colour 0 widened to count as equal.
  const uint16_t c1_16 = 10 << 11 | 20 << 5 | 10;
  const auto narrow =
      decode_tile(kExtendedColorcell, 16,
                  {uint8_t(c0 >> 8), uint8_t(c0), uint8_t(c1_16), uint8_t(c1_16 >> 8)}, 16, 16);
  ASSERT_EQ(narrow.result, QUARLIN_OK);
  EXPECT_EQ(narrow.consumed, 4u);
  EXPECT_EQ(pixels16(narrow.bytes), std::vector<uint16_t>(256, c1_16));
}

// "Colorcell" and "Greycell" write whole pixels (bits 24-31 as 0); "ExtendedColorcell" writes
// the colour bits only and leaves bits 24-31 of the output as they were.
TEST(ColourCells, TopByteOfTheOutput) {
  const Image image = make_image(Content::screen, 20, 20, 32, 1);
  for (uint32_t codec : {kColorcell, kGreycell, kExtendedColorcell}) {
    const auto out = decode_tile(codec, 32, encode_image(codec, image), 20, 20, nullptr, 0, 0xEE);
    ASSERT_EQ(out.result, QUARLIN_OK);
    for (uint32_t v : pixels32(out.bytes))
      ASSERT_EQ(v >> 24, codec == kExtendedColorcell ? 0xEEu : 0u) << codec;
  }
}

// ---- how far a decoded image may stray ----

// Each decoded channel lies within the range of that channel over its cell (the 16 x 16 block
// for "ExtendedColorcell"), widened by what the colour word's quantisation may add. The
// widening per codec and depth is derived in codec/colorcell.cpp.
struct LossyCodec {
  const char* name;
  uint32_t id;
  int bpp;
  int region;      // edge of the area whose range bounds a pixel
  int below[3];    // how far under the range a channel may come out (red, green, blue)
  int above[3];    // and how far over it
  uint32_t white;  // the brightest grey the codec carries exactly
};

const LossyCodec kLossy[] = {
    {"Colorcell32", kColorcell, 32, 4, {4, 2, 4}, {4, 2, 4}, 0xFFFFFF},
    {"Colorcell16", kColorcell, 16, 4, {0, 0, 0}, {0, 0, 0}, 0xFFFF},
    {"Greycell32", kGreycell, 32, 4, {4, 4, 4}, {4, 4, 4}, 0xFEFEFE},  // grey levels step by 2
    {"Greycell16", kGreycell, 16, 4, {0, 1, 0}, {0, 1, 0}, 0xFFDF},    // green = 2 x red
    {"ExtendedColorcell32", kExtendedColorcell, 32, 16, {7, 7, 7}, {0, 0, 0}, 0xF8F8F8},
    {"ExtendedColorcell16", kExtendedColorcell, 16, 16, {0, 1, 0}, {0, 1, 0}, 0xFFFF},
};

void expect_within_region_ranges(const LossyCodec& codec, const Image& source,
                                 const Image& decoded) {
  int failures = 0;
  for (int y0 = 0; y0 < source.height; y0 += codec.region)
    for (int x0 = 0; x0 < source.width; x0 += codec.region) {
      const int x1 = std::min(source.width, x0 + codec.region),
                y1 = std::min(source.height, y0 + codec.region);
      int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          int c[3];
          channels_of(source.bpp, source.pixel(x, y), c);
          for (int k = 0; k < 3; ++k)
            low[k] = std::min(low[k], c[k]), high[k] = std::max(high[k], c[k]);
        }
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          int c[3];
          channels_of(decoded.bpp, decoded.pixel(x, y), c);
          for (int k = 0; k < 3; ++k)
            if ((c[k] < low[k] - codec.below[k] || c[k] > high[k] + codec.above[k]) &&
                failures++ < 5)
              ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << k << " = " << c[k]
                            << " outside " << low[k] << ".." << high[k];
        }
    }
  EXPECT_EQ(failures, 0);
}

struct Size {
  int width, height;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {4, 4}, {17, 5}, {33, 7}, {40, 40}, {129, 65}};

using BoundCase = std::tuple<LossyCodec, Content, Size>;
class ColourCellBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(ColourCellBounds, DecodedChannelsStayWithinTheirRegionsRange) {
  const LossyCodec& codec = std::get<0>(GetParam());
  const Size& size = std::get<2>(GetParam());
  const Image image = make_image(std::get<1>(GetParam()), size.width, size.height, codec.bpp, 5, 4);
  // The coder on its own, then through the stream driver (which sends "Raw" under 4 x 4).
  const Image decoded =
      decode_image(codec.id, codec.bpp, encode_image(codec.id, image), size.width, size.height);
  expect_within_region_ranges(codec, image, decoded);
  const RoundTrip rt = round_trip(codec.id, image);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  expect_within_region_ranges(codec, image, rt.decoded.image);
}

std::string bound_case_name(const testing::TestParamInfo<BoundCase>& info) {
  const Size& size = std::get<2>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + content_name(std::get<1>(info.param)) +
         "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(Cells, ColourCellBounds,
                         testing::Combine(testing::ValuesIn(kLossy),
                                          testing::ValuesIn(all_contents()),
                                          testing::ValuesIn(kSizes)),
                         bound_case_name);

// ---- two-colour content and grey ----

// Black text on white: every cell holds at most two colours of different luminance, which
// the codecs carry exactly when their colour words can hold them.
TEST(ColourCells, TextOnWhiteIsExact) {
  for (const LossyCodec& codec : kLossy) {
    Image image(61, 29, codec.bpp);
    Random rng(17);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) image.set_pixel(x, y, rng.below(3) ? codec.white : 0);
    const RoundTrip rt = round_trip(codec.id, image);
    ASSERT_EQ(rt.decoded.result, QUARLIN_OK) << codec.name;
    EXPECT_TRUE(rt.difference.identical) << codec.name;
  }
}

bool is_grey(int bpp, uint32_t v) {
  int c[3];
  channels_of(bpp, v, c);
  return bpp == 32 ? c[0] == c[1] && c[1] == c[2] : c[0] == c[2] && c[1] == 2 * c[0];
}

// Grey input (equal channels; at 16 bpp red = blue = green / 2) comes back grey from
// "Greycell" at both depths, whatever the content.
TEST(Greycell, GreyStaysGrey) {
  for (int bpp : {32, 16}) {
    for (Content content : {Content::random, Content::gradient, Content::medical}) {
      const Image source = make_image(content, 77, 45, 32, 9);
      Image image(77, 45, bpp);
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          const uint32_t v = source.pixel(x, y) & 0xFF;
          image.set_pixel(x, y,
                          bpp == 32 ? v * 0x010101 : (v >> 3) << 11 | (v >> 3) << 6 | (v >> 3));
        }
      const RoundTrip rt = round_trip(kGreycell, image);
      ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
      int coloured = 0;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          coloured += !is_grey(bpp, rt.decoded.image.pixel(x, y));
      EXPECT_EQ(coloured, 0) << bpp << " bpp, " << content_name(content);
    }
  }
}

// "ExtendedColorcell" at 32 bpp keeps a uniform grey block grey, at five bits.
TEST(ExtendedColorcell, UniformGreyBlocksStayGrey) {
  Image image(64, 48, 32);
  Random rng(4);
  for (int by = 0; by < 48; by += 16)
    for (int bx = 0; bx < 64; bx += 16) {
      const uint32_t v = rng.next() & 0xFF;
      for (int y = by; y < by + 16; ++y)
        for (int x = bx; x < bx + 16; ++x) image.set_pixel(x, y, v * 0x010101);
    }
  const RoundTrip rt = round_trip(kExtendedColorcell, image);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(rt.decoded.image.pixel(x, y), ((image.pixel(x, y) & 0xFF) >> 3 << 3) * 0x010101u)
          << x << "," << y;
}

// ---- damaged payloads ----

class ColourCellDamage : public testing::TestWithParam<LossyCodec> {};

TEST_P(ColourCellDamage, EndsInSuccessOrInputEnded) {
  const LossyCodec& codec = GetParam();
  for (const Size size : {Size{4, 4}, Size{21, 19}, Size{40, 33}}) {
    const Image image = make_image(Content::screen, size.width, size.height, codec.bpp, 2);
    const Bytes payload = encode_image(codec.id, image);
    // Cells follow the tile's grid whatever their bytes say; only a short payload fails.
    coder_harness::expect_damage_is_contained(codec.id, codec.bpp, payload, size.width, size.height,
                                              nullptr, 0, {QUARLIN_OK, QUARLIN_INPUT_ENDED});
    EXPECT_EQ(decode_tile(codec.id, codec.bpp, Bytes(payload.begin(), payload.end() - 1),
                          size.width, size.height)
                  .result,
              QUARLIN_INPUT_ENDED);
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, ColourCellDamage, testing::ValuesIn(kLossy),
                         [](const testing::TestParamInfo<LossyCodec>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
