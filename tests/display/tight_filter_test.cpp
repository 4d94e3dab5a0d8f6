#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/tight_filter.h"

namespace {

constexpr PixelFormat kXrgb{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
constexpr uint8_t kUntouched = 0xAB;

// The gradient decoded the plain way, a channel at a time, from red, green and blue residues.
std::vector<uint32_t> PlainGradient(const std::vector<uint8_t>& residues, int width, int height) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  auto channel = [&](int x, int y, int c) {
    return x < 0 || y < 0 ? 0 : int(pixels[size_t(y) * width + x] >> (16 - 8 * c)) & 255;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        const int prediction = std::clamp(
            channel(x - 1, y, c) + channel(x, y - 1, c) - channel(x - 1, y - 1, c), 0, 255);
        pixel |= uint32_t((prediction + residues[(size_t(y) * width + x) * 3 + c]) & 255)
                 << (16 - 8 * c);
      }
      pixels[size_t(y) * width + x] = pixel;
    }
  return pixels;
}

// Residues that drive the prediction into both clamps often: random bytes, with runs of 0 and
// 255 between them.
std::vector<uint8_t> Residues(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> residues(size_t(width) * height * 3);
  for (size_t i = 0; i < residues.size(); ++i) {
    const unsigned r = random();
    residues[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
  }
  return residues;
}

// The x8r8g8b8 gradient at every width around the sizes the filter handles four rows at a time
// (and the row ends of those), over any split of the rows into calls, written into rows wider
// than the rectangle: each pixel as the plain decoding makes it, the row store carried from call
// to call, and nothing written beside the rows.
TEST(TightFilter, XrgbGradientMatchesThePlainDecodingOverAnySplitOfRows) {
  const std::vector<std::vector<int>> splits = {
      {13}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 4, 6}, {4, 4, 5}, {5, 8}};
  for (int width : {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 16, 37, 64, 203}) {
    const int height = 13;
    const auto residues = Residues(width, height, unsigned(width));
    const auto expected = PlainGradient(residues, width, height);
    for (const auto& split : splits) {
      SCOPED_TRACE("width " + std::to_string(width) + ", first call " + std::to_string(split[0]) +
                   " rows");
      const size_t stride = size_t(width) * 4 + 24;
      std::vector<uint8_t> out(stride * height, kUntouched);
      std::vector<uint16_t> rowStore;
      TightFilter filter(TightFilter::kGradient, kXrgb, true, width, rowStore);
      int y = 0;
      for (int rows : split) {
        filter.Apply(residues.data() + size_t(y) * width * 3, rows, out.data() + y * stride,
                     stride);
        y += rows;
      }
      ASSERT_EQ(y, height);
      for (int r = 0; r < height; ++r) {
        const uint8_t* row = out.data() + r * stride;
        for (int x = 0; x < width; ++x) {
          const uint32_t got = uint32_t(row[4 * x]) | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                               uint32_t(row[4 * x + 3]) << 24;
          ASSERT_EQ(got, expected[size_t(r) * width + x]) << "row " << r << ", pixel " << x;
        }
        ASSERT_TRUE(
            std::all_of(row + 4 * width, row + stride, [](uint8_t b) { return b == kUntouched; }))
            << "row " << r;
      }
    }
  }
}

}  // namespace
