/*
 * Tests Framebuffer fills, row copies from a caller's buffer, overlapping CopyRect, clipping at
 * every edge, direct pointers from AreaInside, 16-bit pixel layout and refused sizes. The fixture
 * numbers each pixel by its position. Each test builds the expected value of every pixel as a
 * function, and Differences lists the pixels that disagree, so an empty string means a pass.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/framebuffer.h"

namespace {

// An 8 x 6 framebuffer of 32-bit pixels whose pixel (x, y) starts as 100 * y + x + 1, so that
// every move is visible.
class FramebufferTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 6;

  void SetUp() override {
    ASSERT_EQ(fb.Create(kWidth, kHeight, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) Set(x, y, Numbered(x, y));
  }
  static uint32_t Numbered(int x, int y) { return static_cast<uint32_t>(100 * y + x + 1); }
  // Pixels are read and written through memcpy, so no alignment of Bits() plus an offset is
  // assumed. Rows are addressed through Stride() rather than width times four.
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, fb.Bits() + y * fb.Stride() + 4 * x, 4);
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(fb.Bits() + y * fb.Stride() + 4 * x, &v, 4); }
  // Pixels of the framebuffer that differ from `expected(x, y)`, listed for the failure text.
  template <typename F>
  std::string Differences(F expected) const {
    std::string out;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (At(x, y) != expected(x, y))
          out += "(" + std::to_string(x) + "," + std::to_string(y) +
                 ")=" + std::to_string(At(x, y)) + " ";
    return out;
  }

  Framebuffer fb;
};

struct FillCase {
  const char* name;
  int x, y, width, height;
};

TEST_F(FramebufferTest, FillDrawsOnlyTheVisiblePartOfTheRectangle) {
  const FillCase cases[] = {
      {"inside", 1, 1, 3, 2},
      {"over the left and top edges", -2, -3, 4, 5},
      {"over the right and bottom edges", 6, 4, 100, 100},
      {"covering everything", -10, -10, 65535, 65535},
      {"entirely outside", 8, 0, 5, 5},
      {"empty", 2, 2, 0, 3},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs again for each case, so every fill starts from the fresh numbering rather than
    // from the previous case's fill.
    SetUp();
    fb.FillRect(c.x, c.y, c.width, c.height, 0xDEADBEEF);
    EXPECT_EQ(Differences([&](int x, int y) {
                // The expected test uses the unclipped rectangle, so clipping is checked by asking
                // only about on-screen pixels. The sums stay small, for example -10 + 65535.
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                return inside ? 0xDEADBEEFu : Numbered(x, y);
              }),
              "");
  }
}

TEST_F(FramebufferTest, RowsReachingOutsideAreCutWithTheirSourceOffset) {
  // A 4 x 3 block whose pixel (i, j) is 9000 + 10 * j + i, placed at (-1, 4): column 0 and
  // row 2 fall outside.
  std::vector<uint32_t> block;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint32_t>(9000 + 10 * j + i));
  // The block is placed at x = -1, so its column 0 is cut and framebuffer column x takes block
  // column x + 1. Rows 4 and 5 take block rows 0 and 1, and block row 2 would land on row 6, past
  // the bottom.
  fb.CopyDataToBitmap(reinterpret_cast<const uint8_t*>(block.data()), 32, -1, 4, 4, 3);
  EXPECT_EQ(Differences([](int x, int y) {
              // For example, pixel (0,4) expects 9000 + 0 + 1 = 9001, the block's pixel (1, 0).
              if (x < 3 && y >= 4) return static_cast<uint32_t>(9000 + 10 * (y - 4) + (x + 1));
              return Numbered(x, y);
            }),
            "");
}

TEST_F(FramebufferTest, RowsOfAnotherPixelWidthAreNotCopied) {
  const std::vector<uint8_t> rows(2 * 2 * 2, 0xFF);
  // 16-bit rows passed to the 32-bit bitmap must leave every pixel with its number.
  fb.CopyDataToBitmap(rows.data(), 16, 0, 0, 2, 2);
  EXPECT_EQ(Differences(Numbered), "");
}

struct CopyCase {
  const char* name;
  int srcX, srcY, x, y, width, height;
};

TEST_F(FramebufferTest, CopyRectBehavesAsIfTheSourceWereCopiedAsideFirst) {
  const CopyCase cases[] = {
      {"scroll up by one row", 0, 1, 0, 0, 8, 5},
      {"scroll down by one row", 0, 0, 0, 1, 8, 5},
      {"move right inside a row", 0, 2, 1, 2, 7, 1},
      {"move left inside a row", 1, 2, 0, 2, 7, 1},
      {"diagonal overlap", 1, 1, 2, 2, 4, 3},
      {"destination reaching outside", 0, 0, 6, 4, 4, 4},
      {"source reaching outside", 5, 3, 0, 0, 5, 5},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fb.CopyRect(c.srcX, c.srcY, c.x, c.y, c.width, c.height);
    // The expected values come from the untouched numbering, so any copy that overwrote part of
    // its own source before reading it shows up. In "source reaching outside", destination (3,0)
    // maps to source (8,3), which is off the bitmap, so it keeps 4.
    EXPECT_EQ(Differences([&](int x, int y) {
                const int i = x - c.x, j = y - c.y;
                const bool inDestination = i >= 0 && i < c.width && j >= 0 && j < c.height;
                const int sx = c.srcX + i, sy = c.srcY + j;
                const bool sourceInside = sx >= 0 && sx < kWidth && sy >= 0 && sy < kHeight;
                return inDestination && sourceInside ? Numbered(sx, sy) : Numbered(x, y);
              }),
              "");
  }
}

// Decoders write straight into the bitmap only through AreaInside: an area touching or
// crossing an edge from either side gets no pointer.
TEST_F(FramebufferTest, AreaInsideGivesAPointerOnlyForAreasWhollyInside) {
  const struct {
    FillCase area;
    bool inside;
  } cases[] = {
      {{"whole", 0, 0, kWidth, kHeight}, true},
      {{"corner", kWidth - 1, kHeight - 1, 1, 1}, true},
      {{"empty at the edge", kWidth, 2, 0, 1}, true},
      {{"one past the right", 1, 0, kWidth, 1}, false},
      {{"one past the bottom", 0, 1, 1, kHeight}, false},
      {{"left of the bitmap", -1, 0, 2, 1}, false},
      {{"huge", 1, 1, 0x7FFFFFFF, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area.name);
    uint8_t* at = fb.AreaInside(c.area.x, c.area.y, c.area.width, c.area.height);
    EXPECT_EQ(at != nullptr, c.inside);
    if (at) {
      // The pointer addresses the area's first pixel: row y times Stride(), plus 4 bytes per
      // pixel.
      EXPECT_EQ(at, fb.Bits() + c.area.y * fb.Stride() + 4 * c.area.x);
    }
  }
}

TEST(Framebuffer, SixteenBitFillWritesTheWirePixel) {
  Framebuffer fb;
  ASSERT_EQ(fb.Create(3, 2, pixel_formats::k16Bit), Framebuffer::CreateResult::Ok);
  // A stride of 3 pixels times 2 bytes gives 6, so no row padding is expected here.
  EXPECT_EQ(fb.Stride(), 6);
  // Clipped to the bitmap, the fill touches only pixels (1,1) and (2,1), at byte offsets 8 and 10.
  // Offsets 6, which is (0,1), and 2, which is (1,0), must stay 0.
  fb.FillRect(1, 1, 5, 5, 0xF81F);
  EXPECT_EQ(fb.ReadPixel(fb.Bits() + 6 + 2), 0xF81Fu);
  EXPECT_EQ(fb.ReadPixel(fb.Bits() + 6 + 4), 0xF81Fu);
  EXPECT_EQ(fb.ReadPixel(fb.Bits() + 6), 0u);
  EXPECT_EQ(fb.ReadPixel(fb.Bits() + 2), 0u);
}

TEST(Framebuffer, SizesBeyondTheLimitAreRefusedAndLeaveTheOldBitmap) {
  Framebuffer fb;
  ASSERT_EQ(fb.Create(16, 16, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
  // A refused size must leave the earlier 16 x 16 bitmap in place and valid.
  EXPECT_EQ(fb.Create(65535, 65535, pixel_formats::k32Bit), Framebuffer::CreateResult::NoBitmap);
  EXPECT_EQ(fb.Width(), 16);
  EXPECT_TRUE(fb.Valid());
  EXPECT_EQ(fb.Create(16385, 16384, pixel_formats::k32Bit), Framebuffer::CreateResult::NoBitmap);
  // A 0 x 0 size is accepted, and a fill then has no pixels to draw on.
  EXPECT_EQ(fb.Create(0, 0, pixel_formats::k32Bit), Framebuffer::CreateResult::Ok);
  fb.FillRect(0, 0, 10, 10, 1);  // nothing to draw on, nothing happens
}

}  // namespace
