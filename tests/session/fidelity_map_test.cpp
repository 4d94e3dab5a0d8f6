// The fidelity map against a model that keeps one flag per pixel: sequences of marks and copies
// as a table, then a long random sequence, both on a screen whose edges cut tiles short.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "session/fidelity_map.h"
#include "session/rectangle_decoder.h"

namespace {

// One flag per pixel, changed the plain way.
class PixelModel {
 public:
  // The flags are one byte per pixel, and the size is computed in size_t before the vector is
  // built.
  PixelModel(int width, int height)
      : width_(width), height_(height), lossy_(size_t(width) * height, 0) {}
  void Mark(int x, int y, int w, int h, bool lossy) {
    // Both loops clamp to the screen, so negative origins or overrunning sizes only shorten the
    // range. A zero or negative width or height leaves a loop empty.
    for (int r = std::max(y, 0); r < std::min(y + h, height_); ++r)
      for (int c = std::max(x, 0); c < std::min(x + w, width_); ++c) At(c, r) = lossy;
  }
  // Copies pixel by pixel through a copy, clipped like the framebuffer's CopyRect.
  void Copy(int sx, int sy, int x, int y, int w, int h) {
    // Reading from a snapshot taken before any write makes an overlapping copy act as if the
    // source were set aside first. A pixel moves only when both its source and its destination are
    // on the screen.
    const std::vector<uint8_t> before = lossy_;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        if (!Inside(sx + c, sy + r) || !Inside(x + c, y + r)) continue;
        At(x + c, y + r) = before[size_t(sy + r) * width_ + size_t(sx + c)];
      }
  }
  bool Lossy(int x, int y) const { return lossy_[size_t(y) * width_ + x]; }
  uint64_t Count() const {
    uint64_t n = 0;
    for (uint8_t v : lossy_) n += v;
    return n;
  }

 private:
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  uint8_t& At(int x, int y) { return lossy_[size_t(y) * width_ + x]; }
  int width_, height_;
  std::vector<uint8_t> lossy_;
};

// A screen of 50 x 37 pixels: four tile columns, the last 2 pixels wide, three tile rows.
constexpr int kWidth = 50, kHeight = 37;

// Only the first five wrong pixels are reported, but every pixel is still compared. The totals are
// then checked, and every packed row as well.
void ExpectSame(const FidelityMap& map, const PixelModel& model) {
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (map.LossyAt(x, y) != model.Lossy(x, y) && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is "
                      << (map.LossyAt(x, y) ? "lossy" : "exact");
  EXPECT_EQ(map.LossyPixels(), model.Count());
  EXPECT_EQ(map.AnyLossy(), model.Count() > 0);
  // The packed rows, which the mask file is written from, say the same.
  std::vector<uint8_t> row((kWidth + 7) / 8);
  for (int y = 0; y < kHeight; ++y) {
    map.PackedRow(y, row.data());
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, model.Lossy(x, y) ? 1 : 0) << x << "," << y;
  }
}

struct Step {
  enum { Exact, Lossy, Copy } what;
  int x, y, w, h;
  int sx = 0, sy = 0;  // Copy: the source
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(FidelityMapTest, SequencesOfRectanglesAgreeWithAPixelModel) {
  const SequenceCase cases[] = {
      {"lossy over exact sets it, inside one tile", {{Step::Lossy, 3, 4, 5, 6}}},
      {"lossy across tiles and the screen's edges", {{Step::Lossy, -5, 30, 70, 20}}},
      {"exact over lossy clears it", {{Step::Lossy, 0, 0, 50, 37}, {Step::Exact, 0, 0, 50, 37}}},
      {"exact over part of lossy leaves the rest",
       {{Step::Lossy, 10, 10, 30, 20}, {Step::Exact, 12, 11, 7, 25}}},
      {"a partly lossy tile filled up becomes wholly lossy",
       {{Step::Lossy, 16, 16, 8, 16}, {Step::Lossy, 24, 16, 8, 16}}},
      {"a partly lossy tile cleared up becomes wholly exact",
       {{Step::Lossy, 16, 16, 8, 16}, {Step::Exact, 16, 16, 8, 16}}},
      {"copy of a wholly lossy area", {{Step::Lossy, 0, 0, 16, 16}, {Step::Copy, 30, 20, 16, 16}}},
      {"copy of a mixed area, overlapping its source",
       {{Step::Lossy, 2, 3, 9, 9}, {Step::Copy, 6, 5, 20, 14, 0, 0}}},
      {"copy of an exact area over lossy clears it",
       {{Step::Lossy, 20, 0, 30, 37}, {Step::Copy, 25, 4, 10, 10, 0, 0}}},
      {"copy reaching off the screen is clipped",
       {{Step::Lossy, 40, 30, 10, 7}, {Step::Copy, 44, 0, 20, 20, 40, 30}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FidelityMap map;
    map.Reset(kWidth, kHeight, false, 0);
    PixelModel model(kWidth, kHeight);
    // Stamps start at 1 after a Reset with 0, so each step passes its own update number.
    uint32_t stamp = 0;
    for (const Step& s : c.steps) {
      ++stamp;
      if (s.what == Step::Copy) {
        map.Copy(s.sx, s.sy, s.x, s.y, s.w, s.h, stamp);
        model.Copy(s.sx, s.sy, s.x, s.y, s.w, s.h);
      } else {
        map.Mark(s.x, s.y, s.w, s.h, s.what == Step::Lossy, stamp);
        model.Mark(s.x, s.y, s.w, s.h, s.what == Step::Lossy);
      }
    }
    ExpectSame(map, model);
  }
}

TEST(FidelityMapTest, RandomRectanglesAndCopiesAgreeWithAPixelModel) {
  FidelityMap map;
  map.Reset(kWidth, kHeight, false, 0);
  PixelModel model(kWidth, kHeight);
  // The fixed seed makes the 3000 steps the same on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  // For extent 50, random() % 58 gives 0..57, so x falls in -4..53. Rectangles therefore start up
  // to 4 pixels outside either edge, and widths of 0..39 and heights of 0..29 include empty ones.
  auto coordinate = [&](int extent) { return int(random() % unsigned(extent + 8)) - 4; };
  for (uint32_t i = 1; i <= 3000; ++i) {
    const int x = coordinate(kWidth), y = coordinate(kHeight);
    const int w = int(random() % 40), h = int(random() % 30);
    switch (random() % 3) {
      case 0:
        map.Mark(x, y, w, h, true, i);
        model.Mark(x, y, w, h, true);
        break;
      case 1:
        map.Mark(x, y, w, h, false, i);
        model.Mark(x, y, w, h, false);
        break;
      default: {
        const int sx = coordinate(kWidth), sy = coordinate(kHeight);
        map.Copy(sx, sy, x, y, w, h, i);
        model.Copy(sx, sy, x, y, w, h);
      }
    }
    // The maps are compared every 100 steps, and the test returns at the first failing check
    // rather than repeating the same mismatch.
    if (i % 100 == 0) {
      SCOPED_TRACE(i);
      ExpectSame(map, model);
      if (HasFailure()) return;
    }
  }
}

// SinceAt gives the update that last changed whether a tile holds lossy pixels. A tile never
// touched keeps the 7 given to Reset. Tile (0,0) stays at 8 through the mark at 9, and tile (1,0)
// moves to 10 when it is cleared.
TEST(FidelityMapTest, TilesTellSinceWhichUpdateTheyHoldLossyPixels) {
  FidelityMap map;
  map.Reset(64, 32, false, 7);
  EXPECT_EQ(map.SinceAt(0, 0), 7u);
  map.Mark(0, 0, 20, 20, true, 8);    // tile (0,0) wholly, (1,0) partly, (0,1) and (1,1) partly
  map.Mark(4, 4, 4, 4, true, 9);      // more lossy pixels in a lossy tile change nothing
  map.Mark(16, 0, 4, 16, false, 10);  // tile (1,0) exact again
  EXPECT_EQ(map.SinceAt(3, 3), 8u);
  EXPECT_EQ(map.SinceAt(17, 17), 8u);
  EXPECT_EQ(map.SinceAt(17, 3), 10u);
  EXPECT_EQ(map.SinceAt(40, 3), 7u);
  // Columns 16..63 of tile row 0 hold no lossy pixels, because update 10 cleared columns 16..19
  // there. Pixel (19,19) is still lossy from update 8.
  EXPECT_FALSE(map.AnyLossyIn(16, 0, 48, 16));
  EXPECT_TRUE(map.AnyLossyIn(19, 19, 10, 10));
}

TEST(FidelityMapTest, ResetStartsAfreshAndANarrowFormatMakesEverythingLossy) {
  FidelityMap map;
  map.Reset(32, 32, false, 0);
  map.Mark(0, 0, 8, 8, true, 1);
  map.Reset(40, 20, false, 2);
  EXPECT_FALSE(map.AnyLossy());
  EXPECT_EQ(map.Width(), 40);

  // With the third argument true, all 40 * 20 = 800 pixels are lossy and stay so even under an
  // exact mark of the whole screen.
  map.Reset(40, 20, true, 3);
  map.Mark(0, 0, 40, 20, false, 4);  // exact rectangles cannot undo the format
  EXPECT_TRUE(map.LossyAt(39, 19));
  EXPECT_EQ(map.LossyPixels(), 800u);
  EXPECT_TRUE(map.AnyLossyIn(5, 5, 1, 1));
}

// CopiedFrom(0, 0) copies the lossy 8 x 8 block to x 16..23, and Untouched leaves it as it is.
// Exact then clears that copy, which leaves only the first block's 64 pixels.
TEST(FidelityMapTest, RecordFollowsWhatTheDecoderReported) {
  FidelityMap map;
  map.Reset(32, 32, false, 0);
  RectangleHeader rect;
  rect.x = 0, rect.y = 0, rect.width = 8, rect.height = 8;
  map.Record(rect, RectangleFidelity::Lossy(), 1);
  rect.x = 16;
  map.Record(rect, RectangleFidelity::CopiedFrom(0, 0), 2);
  EXPECT_TRUE(map.LossyAt(20, 4));
  map.Record(rect, RectangleFidelity::Untouched(), 3);
  EXPECT_TRUE(map.LossyAt(20, 4));
  map.Record(rect, RectangleFidelity::Exact(), 4);
  EXPECT_FALSE(map.LossyAt(20, 4));
  EXPECT_EQ(map.LossyPixels(), 64u);
}

}  // namespace
