// The "Raw" codec: rows of little-endian pixel values at 16 and 32 bits per pixel.
#include <gtest/gtest.h>

#include "codec_support/streams.h"

using quarlin_test::Content;
using quarlin_test::Image;
using quarlin_test::make_image;

namespace {

// Codec 0 is Raw. Each case pairs a size with a row padding, including single-row and
// single-column images, to check that the padding is dropped.
TEST(RawTest, RoundTripsEveryContentDepthAndRowPadding) {
  for (int bpp : {16, 32})
    for (Content content : quarlin_test::all_contents())
      for (auto [w, h, padding] :
           {std::tuple{4, 4, 0}, {17, 9, 4}, {320, 200, 64}, {1, 300, 12}, {257, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << quarlin_test::content_name(content) << " " << w << "x"
                                        << h << "@" << bpp << " +" << padding);
        const Image image = make_image(content, w, h, bpp, 42, padding);
        // No previous frame is passed, so only the plain coder path is used.
        const auto rt = quarlin_test::round_trip(0, image);
        ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
        ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
        EXPECT_TRUE(rt.difference.identical);
        // The payload is the image with its rows packed, with no padding and no header of its own.
        EXPECT_EQ(quarlin_test::payload_of(rt.encoded.stream), image.packed());
      }
}

TEST(RawTest, PixelsAreLittleEndianValues) {
  Image image(4, 1, 16);
  for (int x = 0; x < 4; ++x) image.set_pixel(x, 0, 0x1234 + x);
  // Each 16-bit value is written low byte first: 0x1234 gives 34 12.
  EXPECT_EQ(quarlin_test::payload_of(quarlin_test::encode(0, image).stream),
            (std::vector<uint8_t>{0x34, 0x12, 0x35, 0x12, 0x36, 0x12, 0x37, 0x12}));
  Image wide(4, 1, 32);
  wide.set_pixel(0, 0, 0x11223344);
  const auto payload = quarlin_test::payload_of(quarlin_test::encode(0, wide).stream);
  // Four bytes for each pixel. All four bytes are kept, so the top byte 0x11 reaches the payload,
  // unlike in Packbits.
  ASSERT_EQ(payload.size(), 16u);
  EXPECT_EQ(payload[0], 0x44);
  EXPECT_EQ(payload[3], 0x11);
}

TEST(RawTest, CodersExistAtSixteenAndThirtyTwoBitsOnly) {
  for (int bpp : {8, 16, 24, 32}) {
    SCOPED_TRACE(bpp);
    // Depths of 8 and 24 bits have neither an encoder nor a decoder.
    EXPECT_EQ(quarlin_can_encode(0, bpp) != 0, bpp == 16 || bpp == 32);
    EXPECT_EQ(quarlin_can_decode(0, bpp) != 0, bpp == 16 || bpp == 32);
  }
}

}  // namespace
