#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "display/decoder_io.h"
#include "display/pack16_kernel.h"
#include "display/rgb_packer.h"

namespace {

uint32_t PixelIn(const std::vector<uint8_t>& row, int bytes, size_t i) {
  uint32_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= uint32_t(row[i * bytes + b]) << (8 * b);
  return v;
}

// Whole rows of libjpeg's BGRX pixels come out exactly as pixel-by-pixel packing would make
// them, whichever path a format takes (eight at a time for 16-bit formats, the tables else),
// with a row length that leaves a tail.
TEST(RgbPacker, RowsMatchPackForEveryChannelValue) {
  const struct {
    const char* name;
    PixelFormat format;
  } formats[] = {
      {"565", pixel_formats::k16Bit},
      {"555", {16, 15, 0, 1, 31, 31, 31, 10, 5, 0}},
      {"bgr565", {16, 16, 0, 1, 31, 63, 31, 0, 5, 11}},
      {"444 high", {16, 12, 0, 1, 15, 15, 15, 12, 8, 4}},
      {"bgr233", {8, 8, 0, 1, 7, 7, 3, 0, 3, 6}},
      {"x8r8g8b8", pixel_formats::k32Bit},
  };
  const size_t pixels = 256 + 3;
  std::vector<uint8_t> bgrx(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    bgrx[4 * i] = uint8_t(i * 7);        // blue
    bgrx[4 * i + 1] = uint8_t(i);        // green
    bgrx[4 * i + 2] = uint8_t(255 - i);  // red
    bgrx[4 * i + 3] = 0xA5;
  }
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const RgbPacker packer(f.format);
    const int bytes = f.format.BytesPerPixel();
    std::vector<uint8_t> row(pixels * bytes);
    packer.PackBgrxRow(bgrx.data(), pixels, row.data());
    for (size_t i = 0; i < pixels; ++i)
      ASSERT_EQ(PixelIn(row, bytes, i), packer.Pack(bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]))
          << i;
  }
}

// Each instruction set's 16-bit loop on its own (the row above only meets the one this
// processor picks): whole steps, each pixel as the tables make it.
TEST(RgbPacker, EachSixteenBitLoopMatchesTheTables) {
  const PixelFormat formats[] = {pixel_formats::k16Bit,
                                 {16, 15, 0, 1, 31, 31, 31, 10, 5, 0},
                                 {16, 16, 0, 1, 31, 63, 31, 0, 5, 11},
                                 {16, 16, 0, 1, 255, 1, 127, 8, 15, 0}};
  const size_t pixels = 256 + 15;
  std::vector<uint8_t> bgrx(pixels * 4);
  for (size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = uint8_t(i * 7 + i / 4);
  struct Loop {
    const char* name;
    size_t (*pack)(const uint8_t*, size_t, uint8_t*, const pack16::Channels&);
    size_t step;
  };
  std::vector<Loop> loops;
#if defined(__SSE2__)
  loops.push_back({"SSE2", pack16::PackBgrxSse2, 8});
#endif
  if (pack16::HasAvx2()) loops.push_back({"AVX2", pack16::PackBgrxAvx2, 16});
  for (const PixelFormat& f : formats)
    for (const Loop& loop : loops) {
      SCOPED_TRACE(std::string(loop.name) + " red max " + std::to_string(f.redMax));
      const RgbPacker packer(f);
      const pack16::Channels channels{{f.blueMax, f.greenMax, f.redMax},
                                      {f.blueShift, f.greenShift, f.redShift}};
      std::vector<uint8_t> row(pixels * 2, 0xAB);
      const size_t done = loop.pack(bgrx.data(), pixels, row.data(), channels);
      EXPECT_EQ(done, pixels / loop.step * loop.step);
      for (size_t i = 0; i < done; ++i)
        ASSERT_EQ(PixelIn(row, 2, i), packer.Pack(bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]))
            << i;
      EXPECT_TRUE(
          std::all_of(row.begin() + 2 * done, row.end(), [](uint8_t b) { return b == 0xAB; }));
    }
}

// The tables scale each channel with rounding: 255 is the format's maximum, and the middle of
// the 8-bit range lands on the nearer step.
TEST(RgbPacker, ChannelsScaleWithRounding) {
  const RgbPacker packer(pixel_formats::k16Bit);
  EXPECT_EQ(packer.Pack(255, 255, 255), 0xFFFFu);
  EXPECT_EQ(packer.Pack(0, 0, 0), 0u);
  EXPECT_EQ(packer.Pack(132, 0, 0), 16u << 11);  // 132 * 31 / 255 = 16.05
  EXPECT_EQ(packer.Pack(0, 0, 4), 0u);           // 0.49 of a step
  EXPECT_EQ(packer.Pack(0, 0, 5), 1u);           // 0.61 of a step
}

}  // namespace
