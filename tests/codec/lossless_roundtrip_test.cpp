// The lossless codecs of the run-length and predictive families give back exactly the image
// they were given (the difference codecs against their previous frame), through the stream
// driver and through the coder itself, for every kind of content and for sizes that clip
// tiles, cells and rows.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "codec/coder_harness.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;

struct LosslessCodec {
  const char* name;
  uint32_t id;
  int bpp;
  bool difference;
};

const LosslessCodec kCodecs[] = {
    {"Packbits16", 0x4, 16, false},      {"Packbits32", 0x4, 32, false},
    {"Packbits2", 0x20000, 32, false},   {"NoAlphachannel", 0x20, 32, false},
    {"Dpcm", 0x10, 32, false},           {"Packbits2Difference", 0x1000, 32, true},
    {"DpcmDifference", 0x100, 32, true},
};

// The generator's kinds of content, plus 12-bit values spread over two 8-bit channels (high
// four bits in red, low eight in green), as some modalities deliver them.
enum class Source { random, gradient, medical, screen, medical_split };

const char* source_name(Source s) {
  switch (s) {
    case Source::random:
      return "Random";
    case Source::gradient:
      return "Gradient";
    case Source::medical:
      return "Medical";
    case Source::screen:
      return "Screen";
    case Source::medical_split:
      return "MedicalSplit";
  }
  return "?";
}

// Rows padded by 8 bytes, so that every coder must follow bytes_per_line.
constexpr int kPadding = 8;

Image make_source(Source s, int width, int height, int bpp, uint32_t seed = 7) {
  switch (s) {
    case Source::random:
      return make_image(Content::random, width, height, bpp, seed, kPadding);
    case Source::gradient:
      return make_image(Content::gradient, width, height, bpp, seed, kPadding);
    case Source::medical:
      return make_image(Content::medical, width, height, bpp, seed, kPadding);
    case Source::screen:
      return make_image(Content::screen, width, height, bpp, seed, kPadding);
    case Source::medical_split: {
      const Image values = make_image(Content::medical, width, height, 16, seed);
      if (bpp == 16) return values;
      Image image(width, height, 32, kPadding);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint32_t v = values.pixel(x, y);
          image.set_pixel(x, y, rgb32(uint8_t(v >> 8), uint8_t(v), 0));
        }
      return image;
    }
  }
  return {};
}

// A previous frame as a difference codec meets it: the same scene with the left half a few
// steps darker (what a window/level change does), a block of new content and a
// one-pixel-wide stripe of noise.
Image edited_previous(const Image& image, uint32_t seed) {
  Image previous = image;
  Random rng(seed);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint32_t v = image.pixel(x, y);
      if (x < image.width / 2) {
        if (image.bpp == 32) {
          const auto darker = [](uint32_t c) { return c >= 5 ? c - 5 : 0; };
          v = rgb32(uint8_t(darker((v >> 16) & 255)), uint8_t(darker((v >> 8) & 255)),
                    uint8_t(darker(v & 255)));
        } else {
          v = v ^ 0x0841;
        }
      }
      if ((x > image.width / 3 && x < image.width / 3 + 9 && y > image.height / 4 &&
           y < image.height / 4 + 9) ||
          x == image.width - 1)
        v = image.bpp == 32 ? rng.next() & 0xFFFFFF : rng.next() & 0xFFFF;
      previous.set_pixel(x, y, v);
    }
  return previous;
}

struct Size {
  int width, height;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {4, 4}, {17, 5}, {2049, 3}, {33, 7}, {3, 40}, {129, 65}};

using Case = std::tuple<LosslessCodec, Source, Size>;

class LosslessRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(LosslessRoundTrip, GivesBackTheImage) {
  const auto& [codec, source, size] = GetParam();
  const Image image = make_source(source, size.width, size.height, codec.bpp);
  const Image previous = edited_previous(image, 99);
  const Image* prev = codec.difference ? &previous : nullptr;

  // Through the stream driver (under 4 x 4 pixels it sends "Raw" instead).
  const RoundTrip rt = round_trip(codec.id, image, prev);
  if (codec.id == 0x4 && size.width > 2048) {
    EXPECT_EQ(rt.encoded.result, QUARLIN_ILLEGAL_DATA);  // wider than its run analysis
    return;
  }
  ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_TRUE(rt.difference.identical) << "max channel error " << rt.difference.max_channel_error;

  // The coder itself, on the one tile, into an output that starts out all ones: every byte
  // must be written, bits 24-31 of 32-bit pixels as 0.
  const auto encoded = coder_harness::encode_tile(
      codec.id, codec.bpp, image.bytes.data(), image.width, image.height, image.bytes_per_line,
      prev ? prev->bytes.data() : nullptr, prev ? prev->bytes_per_line : 0);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const auto decoded = coder_harness::decode_tile(codec.id, codec.bpp, encoded.bytes, image.width,
                                                  image.height, prev ? prev->bytes.data() : nullptr,
                                                  prev ? prev->bytes_per_line : 0, 0xFF);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.bytes, image.packed());
  EXPECT_EQ(decoded.consumed, encoded.bytes.size());
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  const LosslessCodec& codec = std::get<0>(info.param);
  const Size& size = std::get<2>(info.param);
  return std::string(codec.name) + "_" + source_name(std::get<1>(info.param)) + "_" +
         std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(Families, LosslessRoundTrip,
                         testing::Combine(testing::ValuesIn(kCodecs),
                                          testing::Values(Source::random, Source::gradient,
                                                          Source::medical, Source::screen,
                                                          Source::medical_split),
                                          testing::ValuesIn(kSizes)),
                         case_name);

class LosslessCodecs : public testing::TestWithParam<LosslessCodec> {};
class LosslessCodecs32 : public LosslessCodecs {};
class DifferenceCodecs : public LosslessCodecs {};

TEST_P(LosslessCodecs32, DropTheTopByteOfEveryPixel) {
  const LosslessCodec& codec = GetParam();
  Image image = make_source(Source::screen, 40, 20, 32);
  Image expected = image;
  Random rng(5);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.set_pixel(x, y, image.pixel(x, y) | (rng.next() & 0xFF000000));
  Image previous = edited_previous(expected, 3);
  const Image* prev = codec.difference ? &previous : nullptr;
  for (int y = 0; prev && y < previous.height; ++y)
    for (int x = 0; x < previous.width; ++x)
      previous.set_pixel(x, y, previous.pixel(x, y) | 0xFF000000);
  const RoundTrip rt = round_trip(codec.id, image, prev);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_EQ(rt.decoded.image.packed(), expected.packed());
}

TEST_P(DifferenceCodecs, AgainstAnUnrelatedPreviousFrame) {
  const LosslessCodec& codec = GetParam();
  const Image image = make_source(Source::screen, 150, 90, 32);
  const Image previous = make_source(Source::random, 150, 90, 32, 11);
  const RoundTrip rt = round_trip(codec.id, image, &previous);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_TRUE(rt.difference.identical);
}

// Chunk boundaries carry no meaning for a codec: the payload cut into chunks of 1 to 13 bytes
// decodes to the same image, however the windows of the source fall.
TEST_P(LosslessCodecs, DecodeThePayloadCutIntoTinyChunks) {
  const LosslessCodec& codec = GetParam();
  const Image image = make_source(Source::medical, 70, 45, codec.bpp);
  const Image previous = edited_previous(image, 8);
  const Image* prev = codec.difference ? &previous : nullptr;
  const Encoded encoded = encode(codec.id, image, prev);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const std::vector<uint8_t> payload = payload_of(encoded.stream);
  ASSERT_FALSE(payload.empty());
  StreamWriter stream;
  stream.header_v2(codec.id, image.width, image.height, codec.bpp).tile(uint16_t(image.width));
  Random rng(21);
  for (size_t at = 0; at < payload.size();) {
    const size_t n = std::min(payload.size() - at, size_t(1 + rng.below(13)));
    stream.chunk(std::vector<uint8_t>(payload.begin() + long(at), payload.begin() + long(at + n)));
    at += n;
  }
  stream.end_marker();
  const Decoded decoded = decode(stream.data(), prev);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.image.packed(), image.packed());
}

// Every coder of these families behind each entropy back-end decodes what it decodes without
// one: the back-ends hand the codec windows of other shapes than the framed payload does.
TEST(EntropyBackEnds, FamiliesDecodeAsWithout) {
  struct Coder {
    uint32_t id;
    int bpp;
    bool difference;
  };
  const Coder coders[] = {{0x1, 16, false},   {0x1, 32, false},    {0x2, 16, false},
                          {0x2, 32, false},   {0x4, 16, false},    {0x4, 32, false},
                          {0x8, 16, false},   {0x8, 32, false},    {0x10, 32, false},
                          {0x20, 32, false},  {0x100, 32, true},   {0x800, 32, true},
                          {0x1000, 32, true}, {0x20000, 32, false}};
  for (const Coder& c : coders) {
    const Image image = make_source(Source::screen, 301, 97, c.bpp);
    const Image previous = edited_previous(image, 4);
    const Image* prev = c.difference ? &previous : nullptr;
    const RoundTrip plain = round_trip(c.id, image, prev);
    ASSERT_EQ(plain.decoded.result, QUARLIN_OK) << std::hex << c.id;
    for (uint32_t entropy : {QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2, QUARLIN_ENTROPY_HUFFMAN}) {
      const RoundTrip packed = round_trip(c.id | entropy, image, prev);
      ASSERT_EQ(packed.decoded.result, QUARLIN_OK)
          << std::hex << (c.id | entropy) << " at " << std::dec << c.bpp;
      EXPECT_EQ(packed.decoded.image.packed(), plain.decoded.image.packed())
          << std::hex << (c.id | entropy) << " at " << std::dec << c.bpp;
    }
  }
}

std::string codec_name(const testing::TestParamInfo<LosslessCodec>& info) {
  return info.param.name;
}

std::vector<LosslessCodec> codecs_where(bool (*keep)(const LosslessCodec&)) {
  std::vector<LosslessCodec> out;
  for (const LosslessCodec& c : kCodecs)
    if (keep(c)) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Families, LosslessCodecs, testing::ValuesIn(kCodecs), codec_name);
INSTANTIATE_TEST_SUITE_P(Families, LosslessCodecs32,
                         testing::ValuesIn(codecs_where([](const LosslessCodec& c) {
                           return c.bpp == 32;
                         })),
                         codec_name);
INSTANTIATE_TEST_SUITE_P(Families, DifferenceCodecs,
                         testing::ValuesIn(codecs_where([](const LosslessCodec& c) {
                           return c.difference;
                         })),
                         codec_name);

}  // namespace
