// The JPEG codecs write exactly the JFIF datastream libjpeg writes with their settings and
// decode it into 32-bit pixels without touching the top byte; the "Oskel JPEG" decoders read
// bare scans behind a flag byte; data libjpeg rejects ends the call with a result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "codec/coder_harness.h"
#include "codec/jpeg_reference.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;
using namespace jpeg_reference;

struct JpegCodec {
  const char* name;
  uint32_t id;
  int quality;
  bool greyscale;
};
// Each codec id with the libjpeg quality and colour mode the reference encoder must use to produce
// byte-identical output.
const JpegCodec kCodecs[] = {{"Quality60", 0x2000, 60, false},
                             {"Quality40", 0x4000, 40, false},
                             {"Quality30", 0x8000, 30, false},
                             {"GreyscaleQuality30", 0x10000, 30, true}};

// Decodes into an output whose bytes all hold `fill` beforehand.
Decoded decode_over(const std::vector<uint8_t>& stream, uint8_t fill) {
  quarlin_header h{};
  EXPECT_NE(quarlin_parse_header(stream.data(), stream.size(), &h), 0);
  // Sized from the header at 4 bytes per pixel. The fill makes every byte the decoder leaves alone
  // visible, including the top byte of each pixel.
  std::vector<uint8_t> output(size_t(h.width) * h.height * 4, fill);
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* src = quarlin_memory_source_new(stream.data(), stream.size());
  ctx->source = src;
  Decoded d;
  d.result = quarlin_decode(ctx, nullptr, 0, 0, 0, output.data(), output.size(), &d.width,
                            &d.height, &d.bpp);
  // Counts the bytes the decoder did not consume, before the source is freed.
  d.unread = size_t(src->end - src->next_byte);
  quarlin_memory_source_free(src);
  quarlin_free_context(ctx);
  d.image = Image::from_packed(output.data(), int(h.width), int(h.height), 32);
  return d;
}

// ---- plain JPEG codecs ----

struct Size {
  int width, height;
};
using JpegCase = std::tuple<JpegCodec, Content, Size>;
class JpegRoundTrip : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegRoundTrip, WritesLibjpegsStreamAndDecodesIt) {
  const auto& [codec, content, size] = GetParam();
  const Image image = make_image(content, size.width, size.height, 32, 4, 12);
  const Encoded encoded = encode(codec.id, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const std::vector<uint8_t> payload = payload_of(encoded.stream);
  // Only quality and colour mode differ from the Compression defaults, so the codec must match
  // libjpeg's default sampling without forced baseline.
  Compression settings;
  settings.quality = codec.quality;
  settings.greyscale = codec.greyscale;
  EXPECT_EQ(payload, compress_rgb(rgb_of(image), image.width, image.height, settings));

  const Decoded decoded = decode_over(encoded.stream, 0xA5);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.unread, 0u);
  const Picture reference = decompress_rgb(payload);
  ASSERT_EQ(reference.width, image.width);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* rgb = &reference.rgb[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
      // The decoder must keep the 0xA5 fill in the top byte and put red, green and blue in bits
      // 16-23, 8-15 and 0-7.
      const uint32_t expected =
          0xA5000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
      ASSERT_EQ(decoded.image.pixel(x, y), expected) << x << "," << y;
      if (codec.greyscale) {
        const uint32_t p = decoded.image.pixel(x, y);
        // A greyscale stream must come back with equal red, green and blue.
        ASSERT_TRUE((p & 255) == ((p >> 8) & 255) && (p & 255) == ((p >> 16) & 255));
      }
    }
  // Drops the 0xA5 top byte before comparing with the source image.
  Image opaque = decoded.image;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) opaque.set_pixel(x, y, opaque.pixel(x, y) & 0xFFFFFF);
  // Only colour gradients are held to a PSNR above 30 dB.
  if (content == Content::gradient && !codec.greyscale) {
    EXPECT_GT(compare(opaque, image).psnr, 30.0);
  }
}

// Four codecs, two contents and three sizes; 75x53 and 4x300 are not whole multiples of an 8- or
// 16-pixel JPEG block. Test names join the codec, the content name and WxH.
INSTANTIATE_TEST_SUITE_P(Codecs, JpegRoundTrip,
                         testing::Combine(testing::ValuesIn(kCodecs),
                                          testing::Values(Content::screen, Content::gradient),
                                          testing::Values(Size{64, 64}, Size{75, 53},
                                                          Size{4, 300})),
                         [](const testing::TestParamInfo<JpegCase>& info) {
                           const Size& s = std::get<2>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  content_name(std::get<1>(info.param)) + "_" +
                                  std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

TEST(Jpeg, GreyscaleStreamHasOneComponent) {
  const Image image = make_image(Content::screen, 32, 32, 32, 2);
  const std::vector<uint8_t> payload = payload_of(encode(0x10000, image).stream);
  ASSERT_GT(payload.size(), 4u);
  // In SOF0 the component count sits nine bytes after 0xFF, following the marker byte, two length
  // bytes, the precision byte and two bytes each of height and width.
  for (size_t i = 0; i + 9 < payload.size(); ++i)
    if (payload[i] == 0xFF && payload[i + 1] == 0xC0) {
      EXPECT_EQ(payload[i + 9], 1) << "components in SOF0";
      return;
    }
  ADD_FAILURE() << "no SOF0";
}

TEST(Jpeg, ImageOfAnotherSizeIsRefusedAndTheNextDecodes) {
  const Image image = make_image(Content::screen, 65, 64, 32, 2);
  Compression settings;
  // A valid JPEG one column wider than the 64 x 64 header, with three stray bytes after the end
  // marker.
  const std::vector<uint8_t> jpeg = compress_rgb(rgb_of(image), 65, 64, settings);
  StreamWriter wrong;
  wrong.header_v2(0x2000, 64, 64, 32).tile(64).chunk(jpeg).end_marker().bytes({1, 2, 3});
  const Decoded refused = decode(wrong.data());
  EXPECT_EQ(refused.result, QUARLIN_ILLEGAL_DATA);
  EXPECT_EQ(refused.unread, 3u);  // the payload was read through its end marker

  const Image next = make_image(Content::gradient, 64, 64, 32, 2);
  // A later round trip succeeds, so the refusal left no state behind.
  const RoundTrip rt = round_trip(0x2000, next);
  EXPECT_EQ(rt.decoded.result, QUARLIN_OK);
}

TEST(Jpeg, DataLibjpegRejectsEndsTheDecode) {
  const Image image = make_image(Content::screen, 48, 40, 32, 3);
  const Encoded encoded = encode(0x4000, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const std::vector<uint8_t> payload = payload_of(encoded.stream);
  CapturedReports reports;

  StreamWriter garbage;
  // 100 bytes of 0x42 are no JPEG; libjpeg's complaint must reach the captured reports.
  garbage.header_v2(0x4000, 48, 40, 32)
      .tile(48)
      .chunk(std::vector<uint8_t>(100, 0x42))
      .end_marker();
  EXPECT_EQ(decode(garbage.data()).result, QUARLIN_ILLEGAL_DATA);
  EXPECT_FALSE(reports.lines().empty());

  // Half of a valid payload ends early, which must read as input ended rather than illegal data.
  StreamWriter cut;
  cut.header_v2(0x4000, 48, 40, 32)
      .tile(48)
      .chunk(std::vector<uint8_t>(payload.begin(), payload.begin() + long(payload.size() / 2)))
      .end_marker();
  EXPECT_EQ(decode(cut.data()).result, QUARLIN_INPUT_ENDED);

  // Straight through the coder, many damaged copies: no access outside the buffers.
  coder_harness::expect_damage_is_contained(0x4000, 32, payload, 48, 40, nullptr, 0,
                                            {QUARLIN_OK, QUARLIN_ILLEGAL_DATA, QUARLIN_INPUT_ENDED},
                                            200);
  // The objects are usable again.
  EXPECT_EQ(round_trip(0x4000, image).decoded.result, QUARLIN_OK);
}

TEST(Jpeg, EncoderWithoutRoomReportsIt) {
  // Random content compresses poorly, so 600 bytes cannot hold the 64 x 64 JPEG; the next round
  // trip shows the encoder still works.
  const Image image = make_image(Content::random, 64, 64, 32, 3);
  EncodeOptions small;
  small.capacity = 600;
  EXPECT_EQ(encode(0x2000, image, nullptr, small).result, QUARLIN_DESTINATION_TOO_SMALL);
  EXPECT_EQ(round_trip(0x2000, image).decoded.result, QUARLIN_OK);
}

// ---- "Oskel JPEG" ----

struct OskelCase {
  const char* name;
  uint32_t id;
  int width, height;
  std::vector<uint8_t> flags;  // one per tile, 0x80 for a skipped tile reference
};

// Layouts covers all four layout values at quality index 10. SkippedReference puts 0x80 in the
// middle tile. ClippedEdges at 40 x 45 has a 2 x 2 grid whose right tiles are 8 wide and bottom
// tiles 13 tall.
const OskelCase kOskelCases[] = {
    {"Layouts", 0x80000, 64, 64, {0x0A, 0x1A, 0x2A, 0x3A}},
    {"SharedFlags", 0x100000, 96, 32, {0x25, 0x25, 0x25}},
    {"ClippedEdges", 0x200000, 40, 45, {0x20, 0x0F, 0x33, 0x11}},
    {"SkippedReference", 0x80000, 96, 32, {0x2A, 0x80, 0x0A}},
};

class OskelJpeg : public testing::TestWithParam<OskelCase> {};

TEST_P(OskelJpeg, DecodesBareScansBehindFlagBytes) {
  const OskelCase& c = GetParam();
  const Image image = make_image(Content::screen, c.width, c.height, 32, 6);
  StreamWriter payload;
  std::vector<Picture> references;
  size_t n = 0;
  // Tiles go left to right, then top to bottom, one flag each; a skipped tile is only its flag
  // byte and has an empty reference.
  for (int top = 0; top < c.height; top += 32)
    for (int left = 0; left < c.width; left += 32) {
      const uint8_t flags = c.flags.at(n++);
      if (flags & 0x80) {
        payload.u8(flags);
        references.emplace_back();
        continue;
      }
      std::vector<uint8_t> jpeg;
      payload.bytes(oskel_record(image, left, top, flags, &jpeg));
      references.push_back(decompress_rgb(jpeg));
    }
  StreamWriter stream;
  stream.header_v2(c.id, c.width, c.height, 32)
      .tile(uint16_t(std::max(c.width, c.height)))
      .chunk(payload.data())
      .end_marker();
  CapturedReports reports;
  // Under the 0x5A fill, skipped tiles must stay entirely 0x5A5A5A5A and decoded ones keep 0x5A in
  // the top byte.
  const Decoded decoded = decode_over(stream.data(), 0x5A);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.unread, 0u);
  n = 0;
  for (int top = 0; top < c.height; top += 32)
    for (int left = 0; left < c.width; left += 32, ++n) {
      const Picture& ref = references[n];
      for (int i = 0; i < 32 && top + i < c.height; ++i)
        for (int j = 0; j < 32 && left + j < c.width; ++j) {
          uint32_t expected = 0x5A5A5A5Au;
          if (!ref.rgb.empty()) {
            // References are always 32 x 32 because rgb_of repeats edge pixels, so the row stride
            // is 32 even for clipped tiles.
            const uint8_t* rgb = &ref.rgb[(size_t(i) * 32 + size_t(j)) * 3];
            expected = 0x5A000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
          }
          ASSERT_EQ(decoded.image.pixel(left + j, top + i), expected)
              << "tile " << n << " at " << j << "," << i;
        }
    }
  // The decode still succeeds with a skipped tile, but the mix must be reported exactly when one
  // is present.
  const bool skipped = std::find(c.flags.begin(), c.flags.end(), 0x80) != c.flags.end();
  EXPECT_EQ(reports.contains("error: cached tiles should not be mixed into jpeg stream"), skipped);
}

INSTANTIATE_TEST_SUITE_P(Streams, OskelJpeg, testing::ValuesIn(kOskelCases),
                         [](const testing::TestParamInfo<OskelCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(OskelJpegDamage, EndsWithAResultCode) {
  const Image image = make_image(Content::medical, 64, 32, 32, 6);
  StreamWriter payload;
  std::vector<uint8_t> jpeg;
  // Flags 0x1C and 0x3C both mean quality 74 (index 12): the first tile uses 2x1 sampling and the
  // second is greyscale. Only the records are kept, so jpeg being overwritten does not matter.
  payload.bytes(oskel_record(image, 0, 0, 0x1C, &jpeg))
      .bytes(oskel_record(image, 32, 0, 0x3C, &jpeg));
  const std::vector<uint8_t> good = payload.data();
  // Leaves the two-record payload 40 bytes short, which must read as input ended.
  std::vector<uint8_t> cut(good.begin(), good.end() - 40);
  StreamWriter stream;
  stream.header_v2(0x80000, 64, 32, 32).tile(64).chunk(cut).end_marker();
  EXPECT_EQ(decode(stream.data()).result, QUARLIN_INPUT_ENDED);
  // good is the uncut payload the harness damages in 200 copies.
  coder_harness::expect_damage_is_contained(0x80000, 32, good, 64, 32, nullptr, 0,
                                            {QUARLIN_OK, QUARLIN_ILLEGAL_DATA, QUARLIN_INPUT_ENDED},
                                            200);
}

}  // namespace
