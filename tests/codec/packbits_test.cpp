// "Packbits", "Packbits2" and "Packbits2 difference": payload layout and rejected input.
#include <gtest/gtest.h>

#include <vector>

#include "codec/coder_harness.h"

namespace {

using coder_harness::decode_tile;
using coder_harness::encode_tile;
using coder_harness::pixel_bytes16;
using coder_harness::pixel_bytes32;
using coder_harness::pixels32;
using Bytes = std::vector<uint8_t>;

// Codec identifiers, the same values the round-trip list in the lossless test uses; encode_tile
// and decode_tile pick their coder by them.
constexpr uint32_t kPackbits = 0x4;
constexpr uint32_t kPackbits2 = 0x20000;
constexpr uint32_t kPackbits2Difference = 0x1000;

// Packs the pixels with no row padding (stride exactly width * 4) and encodes them as one tile.
// The result is checked without stopping the test, so the caller's comparison of the bytes still
// runs and shows what came out.
Bytes encode32(uint32_t codec, const std::vector<uint32_t>& pixels, int width, int height) {
  const Bytes in = pixel_bytes32(pixels);
  const auto out = encode_tile(codec, 32, in.data(), width, height, width * 4);
  EXPECT_EQ(out.result, QUARLIN_OK);
  return out.bytes;
}

TEST(Packbits, RunThenLiteralAt32Bits) {
  // Each 32-bit pixel goes out as its three low bytes, lowest first, so a gives 30 20 10. A run
  // header is 0x80 plus the pixel count (0x83 is three pixels of a), and a literal header is the
  // bare count (0x02, then b and c).
  const uint32_t a = 0xFF102030, b = 0x00405060, c = 0x12708090;
  // The top byte is not carried, so A with another top byte still extends the run.
  EXPECT_EQ(encode32(kPackbits, {a, a & 0xFFFFFF, a, b, c}, 5, 1),
            (Bytes{0x83, 0x30, 0x20, 0x10, 0x02, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70}));
}

// A run item holds at most 127 pixels (0x80 | 127 = 0xFF), and the remainder comes first. 130 = 3
// + 127 gives 0x83 then 0xFF. At 16 bits a pixel takes two bytes, EF BE for 0xBEEF, and the stride
// is 130 * 2 = 260.
TEST(Packbits, LongRunsAreCutFromTheRight) {
  const Bytes row130 = pixel_bytes16(std::vector<uint16_t>(130, 0xBEEF));
  EXPECT_EQ(encode_tile(kPackbits, 16, row130.data(), 130, 1, 260).bytes,
            (Bytes{0x83, 0xEF, 0xBE, 0xFF, 0xEF, 0xBE}));
  const Bytes row200 = pixel_bytes32(std::vector<uint32_t>(200, 0x00010203));
  EXPECT_EQ(encode_tile(kPackbits, 32, row200.data(), 200, 1, 800).bytes,
            (Bytes{0x80 | 73, 3, 2, 1, 0x80 | 127, 3, 2, 1}));
}

TEST(Packbits, LiteralsOfMoreThan127PixelsAreSplit) {
  std::vector<uint32_t> row(300);
  // Multiplying by 7919 makes neighbouring values differ in their low 24 bits, so the row holds no
  // run and becomes literals only.
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint32_t(i * 7919);
  const Bytes out = encode32(kPackbits, row, 300, 1);
  // Three literal headers, plus three bytes for each of the 300 pixels.
  ASSERT_EQ(out.size(), 3 + 300 * 3u);
  // Counted from the right: 300 = 46 + 127 + 127.
  EXPECT_EQ(out[0], 46);
  // The second header follows the first header and 46 pixels. The third follows two headers and 46
  // + 127 = 173 pixels.
  EXPECT_EQ(out[1 + 46 * 3], 127);
  EXPECT_EQ(out[2 + 173 * 3], 127);
}

TEST(Packbits, TilesWiderThan2048PixelsAreRefusedBeforeAnyOutput) {
  const Bytes row(2049 * 4, 0);
  // With a width of 2049 the call fails with nothing written. The limit is on the tile width, not
  // the stride: a 2048-wide tile read with the 2049-pixel stride still succeeds.
  const auto out = encode_tile(kPackbits, 32, row.data(), 2049, 1, 2049 * 4);
  EXPECT_EQ(out.result, QUARLIN_ILLEGAL_DATA);
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_EQ(encode_tile(kPackbits, 32, row.data(), 2048, 1, 2049 * 4).result, QUARLIN_OK);
}

TEST(Packbits, RowsFollowTheGivenStride) {
  // Two rows of a 3 x 2 tile inside a frame 5 pixels wide; bytes_per_line 22 rounds to 20.
  std::vector<uint32_t> frame(5 * 2, 0xABCDEF);
  // Each row becomes its own run item: 0x83 of EF CD AB, then 0x83 of 01 00 00. Frame pixels 3, 4,
  // 8 and 9 lie outside the tile and never appear.
  frame[5] = frame[6] = frame[7] = 0x000001;
  const Bytes in = pixel_bytes32(frame);
  EXPECT_EQ(encode_tile(kPackbits, 32, in.data(), 3, 2, 22).bytes,
            (Bytes{0x83, 0xEF, 0xCD, 0xAB, 0x83, 0x01, 0x00, 0x00}));
}

TEST(Packbits, ItemsFillTheTileAcrossRowEnds) {
  // A 4 x 2 tile: a run of 6 crosses the first row's end, then a literal of 2.
  const Bytes payload{0x86, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9};
  // Without a previous frame, decode_tile fills a 4 x 2 tile. consumed must equal the whole
  // payload, so no bytes may be left unread after the tile is full.
  const auto out = decode_tile(kPackbits, 32, payload, 4, 2);
  ASSERT_EQ(out.result, QUARLIN_OK);
  // The run fills pixels 0 to 5, which is four in row 0 and two in row 1. The literal's bytes 04
  // 05 06 are read lowest first as 0x060504. The top byte of every decoded pixel is 0.
  EXPECT_EQ(pixels32(out.bytes), (std::vector<uint32_t>{0x030201, 0x030201, 0x030201, 0x030201,
                                                        0x030201, 0x030201, 0x060504, 0x090807}));
  EXPECT_EQ(out.consumed, payload.size());
}

TEST(Packbits2, GreyRunsAndLiterals) {
  // Grey pixels are one byte, with the item's top two bits as the kind. Here 0xC0 marks a grey run
  // whose low six bits hold the count minus 2: 0xFF is 63 + 2 = 65 pixels and 0xC3 is 3 + 2 = 5,
  // so 65 + 5 = 70. Colour pixels go red first, 0x11 0x22 0x33 for 0x112233, which is the reverse
  // of Packbits.
  EXPECT_EQ(encode32(kPackbits2, std::vector<uint32_t>(70, 0x00575757), 70, 1),
            (Bytes{0xFF, 0x57, 0xC3, 0x57}));
  // grey, grey, colour, colour, colour run of 3, grey.
  EXPECT_EQ(
      encode32(kPackbits2,
               {0x010101, 0x020202, 0x112233, 0x445566, 0x778899, 0x778899, 0x778899, 0x030303}, 8,
               1),
      (Bytes{0x42, 0x01, 0x02, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x81, 0x77, 0x88, 0x99,
             0x41, 0x03}));
}

TEST(Packbits2, FullLiteralBufferIsFlushedBeforeTheNextPixel) {
  // 63 distinct pixels fill the buffer, which leaves before the 64th is looked at: the 64th
  // repeats the 63rd yet starts a new literal, and only the 65th makes a run with it.
  std::vector<uint32_t> row;
  // 0x100000 + i has unequal channels for every i below 63, so none of these pixels is grey.
  for (uint32_t i = 0; i < 63; ++i) row.push_back(0x100000 + i);
  row.push_back(row.back());
  row.push_back(row.back());
  const Bytes out = encode32(kPackbits2, row, 65, 1);
  // A literal header and 63 colour pixels, then a colour run header and one colour pixel.
  ASSERT_EQ(out.size(), 1 + 63 * 3 + 4u);
  EXPECT_EQ(out[0], 63);
  // 0x80 is a colour run with count field 0, which means 2 pixels.
  EXPECT_EQ(out[1 + 63 * 3], 0x80);
}

TEST(Packbits2, DecodesEveryItemKind) {
  // The items, in order, are: grey literal 0x41 of one byte; colour literal 0x01 of one pixel;
  // colour run 0x80 (2 pixels); grey run 0xC0 of 7 (2 pixels); and grey run 0xC0 of 0 (2 pixels).
  // That is 8 pixels, the whole 4 x 2 tile.
  const Bytes payload{0x41, 0x80, 0x01, 0x10, 0x20, 0x30, 0x80,
                      0xAA, 0xBB, 0xCC, 0xC0, 0x07, 0xC0, 0x00};
  const auto out = decode_tile(kPackbits2, 32, payload, 4, 2);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(pixels32(out.bytes), (std::vector<uint32_t>{0x808080, 0x102030, 0xAABBCC, 0xAABBCC,
                                                        0x070707, 0x070707, 0, 0}));
}

TEST(Packbits2Difference, UnchangedRowIsTwoGreyRuns) {
  // Current and previous are the same buffer, so every difference is 0. Headers here are 16 bits,
  // little-endian, each followed by a 16-bit grey value.
  const Bytes frame = pixel_bytes32(std::vector<uint32_t>(20000, 0x00336699));
  const auto out = encode_tile(kPackbits2Difference, 32, frame.data(), 20000, 1, 20000 * 4,
                               frame.data(), 20000 * 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  // 0xFFFF is a grey run of 16383 + 2 = 16385 pixels, and 0xCE1D of 0x0E1D + 2 = 3615. Together,
  // 16385 + 3615 = 20000.
  EXPECT_EQ(out.bytes, (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x1D, 0xCE, 0x00, 0x00}));
}

TEST(Packbits2Difference, DifferencesArePreviousMinusCurrent) {
  const std::vector<uint32_t> previous{0x00102030, 0x00102030, 0x00808080, 0x00FFFFFF};
  const std::vector<uint32_t> current{0x000F2130, 0x00102030, 0x00707070, 0x00000000};
  const Bytes before = pixel_bytes32(previous), now = pixel_bytes32(current);
  const auto out = encode_tile(kPackbits2Difference, 32, now.data(), 4, 1, 16, before.data(), 16);
  ASSERT_EQ(out.result, QUARLIN_OK);
  // d(red) = 1, d(green) = -1, d(blue) = 0 as red + 255 | green + 255 << 10 | blue + 255 << 20.
  const uint32_t word = 256 | (254u << 10) | (255u << 20);
  // 0x0001 is a colour literal of one 32-bit word. 0x4003 is a grey literal of three 16-bit
  // values, previous minus current: 0 for pixel 1, 0x80 - 0x70 = 0x10 for pixel 2, and 0xFF - 0 =
  // 255 for pixel 3.
  EXPECT_EQ(out.bytes,
            (Bytes{0x01, 0x00, uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                   uint8_t(word >> 24), 0x03, 0x40, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x00}));
  // Decoding against the same previous frame has to rebuild the current pixels exactly.
  const auto back = decode_tile(kPackbits2Difference, 32, out.bytes, 4, 1, before.data(), 16);
  ASSERT_EQ(back.result, QUARLIN_OK);
  EXPECT_EQ(pixels32(back.bytes), current);
}

TEST(Packbits2Difference, PreviousFrameRowsFollowItsStride) {
  // The previous frame is 3 pixels wide; a grey run of 4 crosses the tile's row end.
  const std::vector<uint32_t> previous{0x010101, 0x020202, 0xEEEEEE, 0x030303, 0x040404, 0xEEEEEE};
  const Bytes before = pixel_bytes32(previous);
  // 0xC002 is a grey run of 2 + 2 pixels. 0xFFFF is -1, so each pixel is previous - (-1), the
  // previous value plus one in every channel. Row 1 of the previous frame starts 12 bytes in, at
  // 0x030303.
  const Bytes payload{0x02, 0xC0, 0xFF, 0xFF};  // 4 pixels, grey difference -1
  const auto out = decode_tile(kPackbits2Difference, 32, payload, 2, 2, before.data(), 12);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(pixels32(out.bytes), (std::vector<uint32_t>{0x020202, 0x030303, 0x040404, 0x050505}));
}

// One malformed payload: the tile it is decoded into, and the result the decoder must return.
struct RejectedPayload {
  const char* name;
  uint32_t codec;
  int bpp;
  int width, height;
  Bytes payload;
  int result;
};

class PackbitsRejects : public testing::TestWithParam<RejectedPayload> {};

TEST_P(PackbitsRejects, WithTheExpectedResult) {
  const RejectedPayload& c = GetParam();
  // Only the difference codec is given a previous frame. It is filled with 0x40 and has the stride
  // of the tile, so every channel has a defined value to subtract from.
  const Bytes previous(size_t(c.width) * c.height * 4, 0x40);
  const bool difference = c.codec == kPackbits2Difference;
  const auto out = decode_tile(c.codec, c.bpp, c.payload, c.width, c.height,
                               difference ? previous.data() : nullptr, c.width * 4);
  EXPECT_EQ(out.result, c.result);
}

// Worked counts for these cases. 0x91 asks for 17 pixels in a 4 x 4 tile. 0x05 asks for 5 in a 2 x
// 2 tile. A run of 3 then a run of 2 makes 5 of 4. A literal of 4 needs 12 bytes but has 3. 0xC3
// asks for 3 + 2 = 5 of 4. 0x43 asks for 3 of 2. 0x82 needs three colour bytes but has two. 0xC00F
// asks for 15 + 2 = 17 of 16. Grey 0x0100 is 256, and 0xFF00 is -256. The red field 0x1FF is 511.
INSTANTIATE_TEST_SUITE_P(
    Items, PackbitsRejects,
    testing::Values(
        RejectedPayload{"RunPastTile16", kPackbits, 16, 4, 4, {0x91, 1, 2}, QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"LiteralPastTile32",
                        kPackbits,
                        32,
                        2,
                        2,
                        {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"RunPastSecondItem",
                        kPackbits,
                        32,
                        4,
                        1,
                        {0x83, 1, 2, 3, 0x82, 1, 2, 3},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{
            "PayloadEndsInLiteral", kPackbits, 32, 4, 1, {0x04, 1, 2, 3}, QUARLIN_INPUT_ENDED},
        RejectedPayload{
            "Packbits2RunPastTile", kPackbits2, 32, 4, 1, {0xC3, 0x11}, QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"Packbits2GreyLiteralPastTile",
                        kPackbits2,
                        32,
                        2,
                        1,
                        {0x43, 1, 2, 3},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{
            "Packbits2EndsInRun", kPackbits2, 32, 4, 1, {0x82, 1, 2}, QUARLIN_INPUT_ENDED},
        RejectedPayload{"DifferenceRunPastTile",
                        kPackbits2Difference,
                        32,
                        4,
                        4,
                        {0x0F, 0xC0, 0, 0},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"DifferenceGreyBeyond255",
                        kPackbits2Difference,
                        32,
                        4,
                        1,
                        {0x02, 0xC0, 0x00, 0x01},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"DifferenceGreyBelowMinus255",
                        kPackbits2Difference,
                        32,
                        4,
                        1,
                        {0x01, 0x40, 0x00, 0xFF},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"DifferenceColourFieldBeyond510",
                        kPackbits2Difference,
                        32,
                        4,
                        1,
                        {0x02, 0x80, 0xFF, 0x01, 0, 0},
                        QUARLIN_ILLEGAL_DATA},
        RejectedPayload{"DifferenceColourTopBits",
                        kPackbits2Difference,
                        32,
                        4,
                        1,
                        {0x01, 0x00, 0xFF, 0xFC, 0xF7, 0x4F},
                        QUARLIN_ILLEGAL_DATA}),
    [](const testing::TestParamInfo<RejectedPayload>& info) {
      // The case's name becomes the test name, so every name in the list has to be a valid, unique
      // test identifier.
      return std::string(info.param.name);
    });

}  // namespace
