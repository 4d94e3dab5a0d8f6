#include <gtest/gtest.h>

#include <string>

#include "app/flash_layout.h"

// What a flash draws: the bands for a screen size and the text colour for a message.

namespace {

TEST(FlashLayoutTest, BandsFollowTheScreenSize) {
  struct Case {
    int width, height;
    FlashRect top, bottom, left, right;
  };
  const Case cases[] = {
      // A tenth of the height and of the width.
      {1280,
       1024,
       {0, 0, 1280, 102},
       {0, 922, 1280, 102},
       {0, 102, 128, 820},
       {1152, 102, 128, 820}},
      // Never lower than 80 rows.
      {1024, 768, {0, 0, 1024, 80}, {0, 688, 1024, 80}, {0, 80, 102, 608}, {922, 80, 102, 608}},
      {1920,
       1080,
       {0, 0, 1920, 108},
       {0, 972, 1920, 108},
       {0, 108, 192, 864},
       {1728, 108, 192, 864}},
      // A screen too low for the two bands has no room for side bands between them.
      {120, 100, {0, 0, 120, 80}, {0, 20, 120, 80}, {0, 80, 12, 0}, {108, 80, 12, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const FlashLayout l = ComputeFlashLayout(c.width, c.height);
    EXPECT_EQ(l.band, c.top.height);
    EXPECT_EQ(l.side, c.left.width);
    EXPECT_EQ(l.top, c.top);
    EXPECT_EQ(l.bottom, c.bottom);
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.right, c.right);
  }
}

TEST(FlashLayoutTest, TextColourComesFromTheFirstThreeCharacters) {
  struct Case {
    std::string text;
    FlashColour colour;
  };
  const Case cases[] = {
      {"Bob", {41, 148, 41}},
      {"Bobby tables", {41, 148, 41}},  // only the first three count
      {"B", {41, 24, 24}},              // missing characters count as 0: (0 + 3) * 255 / 31
      {"", {24, 24, 24}},
      {"\x1c\x1d\xff", {255, 0, 16}},  // 31 is the top of the scale, 32 wraps to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FlashTextColour(c.text), c.colour);
  }
}

TEST(FlashLayoutTest, MessageEndsAtItsFirstNul) {
  EXPECT_EQ(FlashTextOf("ab\0cd", 5), "ab");
  EXPECT_EQ(FlashTextOf("abcd", 4), "abcd");
  EXPECT_EQ(FlashTextOf("\0abc", 4), "");
  EXPECT_EQ(FlashTextOf("", 0), "");
}

}  // namespace
