// "LOCO" and "LOCO difference" give back exactly the image they were given and write the
// bitstream bit for bit as the format lays it out; "Oskel JPEG-LS" decodes JPEG-LS tiles and
// tile references; "JPEG-LS" has no coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "codec/coder_harness.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;

// Codec identifiers passed to the tile harness, to encode and decode, and to the stream header;
// kLoco and kLocoDifference are the same coder without and with a previous frame.
constexpr uint32_t kLoco = 0x80;
constexpr uint32_t kLocoDifference = 0x400;
constexpr uint32_t kOskelJpegLs = 0x400000;
constexpr uint32_t kJpegLs = 0x800000;

// ---- images ----

enum class Source { random, gradient, medical, screen, medical_split, noisy_grey, smooth_grey };

// Gives each source the readable part of a parameterised test name; the trailing "?" covers a
// value outside the enumerators, which the switch does not handle.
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
    case Source::noisy_grey:
      return "NoisyGrey";
    case Source::smooth_grey:
      return "SmoothGrey";
  }
  return "?";
}

constexpr int kPadding = 12;  // rows padded, so that the coders must follow bytes_per_line

// Four sources come straight from make_image at 32 bpp with row padding. The other three are built
// pixel by pixel below, into an image with the same padding. A fixed seed gives the same image on
// every run.
Image make_source(Source s, int width, int height, uint32_t seed = 7) {
  switch (s) {
    case Source::random:
      return make_image(Content::random, width, height, 32, seed, kPadding);
    case Source::gradient:
      return make_image(Content::gradient, width, height, 32, seed, kPadding);
    case Source::medical:
      return make_image(Content::medical, width, height, 32, seed, kPadding);
    case Source::screen:
      return make_image(Content::screen, width, height, 32, seed, kPadding);
    default:
      break;
  }
  Image image(width, height, 32, kPadding);
  Random rng(seed);
  // A 16-bit medical image, without padding, used only as a source of sample values for the split
  // case.
  const Image values = make_image(Content::medical, width, height, 16, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t v = 0;
      if (s == Source::medical_split) {  // 12-bit values: high four bits in red, low eight in green
        // Twelve bits are kept and split across two channels, for example m = 0x5A3 gives red 0x05
        // and green 0xA3.
        const uint32_t m = values.pixel(x, y) & 0xFFF;
        v = rgb32(uint8_t(m >> 8), uint8_t(m), 0);
      } else if (s == Source::noisy_grey) {
        // The base cycles through 60 to 179 along diagonals; std::clamp keeps the noisy value
        // inside a byte before the narrowing cast.
        const int base = 60 + (x * 3 + y) % 120;
        v = grey32(uint8_t(std::clamp(base + rng.below(41) - 20, 0, 255)));
      } else {
        // Rises by one for every five steps of x + 2y, so neighbours differ by at most one and
        // long runs appear, e.g. (x 3, y 1) gives 5 / 5 = 1.
        v = grey32(uint8_t((x + 2 * y) / 5 % 256));
      }
      image.set_pixel(x, y, v);
    }
  return image;
}

// The frame before: the same scene a few steps darker on the left, with a block of new content.
Image previous_of(const Image& image, uint32_t seed) {
  // Starts as a copy, so the previous frame keeps the dimensions and row padding of the image.
  Image previous = image;
  Random rng(seed);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint32_t v = image.pixel(x, y);
      if (x < image.width / 2) {
        // Saturates at zero, so a channel of 2 becomes 0 rather than wrapping to 255.
        const auto darker = [](uint32_t c) { return c >= 3 ? c - 3 : 0; };
        v = rgb32(uint8_t(darker((v >> 16) & 255)), uint8_t(darker((v >> 8) & 255)),
                  uint8_t(darker(v & 255)));
      }
      // The strict bounds give a block of six columns and six rows; in images too small to reach
      // it, such as 4 x 1, no pixel is replaced.
      if (x > image.width / 3 && x < image.width / 3 + 7 && y > image.height / 4 &&
          y < image.height / 4 + 7)
        v = rng.next() & 0xFFFFFF;
      previous.set_pixel(x, y, v);
    }
  return previous;
}

// ---- LOCO round trips ----

struct Size {
  int width, height;
};
// Includes a single row, a single column, odd widths and a width of 300 with only seven rows, so
// row ends and plane edges are hit often.
const Size kSizes[] = {{4, 4}, {4, 1}, {1, 50}, {37, 23}, {129, 65}, {300, 7}};

using LocoCase = std::tuple<uint32_t, Source, Size>;
class LocoRoundTrip : public testing::TestWithParam<LocoCase> {};

TEST_P(LocoRoundTrip, GivesBackTheImageExactly) {
  const auto& [codec, source, size] = GetParam();
  const Image image = make_source(source, size.width, size.height);
  const Image previous = previous_of(image, 5);
  // Only the difference codec is handed a previous frame; plain LOCO is tested with none.
  const Image* prev = codec == kLocoDifference ? &previous : nullptr;

  // round_trip goes through the stream driver, whereas the calls below drive the tile coder
  // directly.
  const RoundTrip rt = round_trip(codec, image, prev);
  ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  // The streamed message is printed only when the comparison fails.
  EXPECT_TRUE(rt.difference.identical) << "max channel error " << rt.difference.max_channel_error;

  // The decoder takes exactly the bytes the encoder wrote, from a buffer of exactly that size.
  const auto encoded = coder_harness::encode_tile(
      codec, 32, image.bytes.data(), image.width, image.height, image.bytes_per_line,
      prev ? prev->bytes.data() : nullptr, prev ? prev->bytes_per_line : 0);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  // encoded.bytes is exactly as long as what the encoder wrote, so any read past its end would
  // show up as a failure or a wrong count.
  const auto decoded = coder_harness::decode_tile(codec, 32, encoded.bytes, image.width,
                                                  image.height, prev ? prev->bytes.data() : nullptr,
                                                  prev ? prev->bytes_per_line : 0);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  // The decoded tile is compared against the packed image, without the row padding of the source.
  EXPECT_EQ(decoded.bytes, image.packed());
  // The decoder must report having used every written byte and no more.
  EXPECT_EQ(decoded.consumed, encoded.bytes.size());
}

// Builds names such as "Loco_Random_37x23", using only characters that test names accept.
std::string loco_case_name(const testing::TestParamInfo<LocoCase>& info) {
  const Size& size = std::get<2>(info.param);
  return std::string(std::get<0>(info.param) == kLoco ? "Loco" : "LocoDifference") + "_" +
         source_name(std::get<1>(info.param)) + "_" + std::to_string(size.width) + "x" +
         std::to_string(size.height);
}

// Two codecs times seven sources times six sizes gives 84 cases.
INSTANTIATE_TEST_SUITE_P(Images, LocoRoundTrip,
                         testing::Combine(testing::Values(kLoco, kLocoDifference),
                                          testing::Values(Source::random, Source::gradient,
                                                          Source::medical, Source::screen,
                                                          Source::medical_split, Source::noisy_grey,
                                                          Source::smooth_grey),
                                          testing::ValuesIn(kSizes)),
                         loco_case_name);

TEST(Loco, DifferenceCodecAgainstAnUnrelatedOrIdenticalFrame) {
  const Image image = make_source(Source::screen, 90, 70);
  const Image unrelated = make_source(Source::random, 90, 70, 3);
  // Covers both ends for the difference codec: an unrelated random frame with seed 3, and the
  // image itself.
  for (const Image* previous : {&unrelated, &image}) {
    const RoundTrip rt = round_trip(kLocoDifference, image, previous);
    ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
    EXPECT_TRUE(rt.difference.identical);
  }
}

// The top byte of every pixel is filled with random bits; the decoded image must still equal the
// original, so none of those bits reach the payload.
TEST(Loco, DropsTheTopByteOfEveryPixel) {
  Image image = make_source(Source::screen, 40, 20);
  const Image expected = image;
  Random rng(9);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.set_pixel(x, y, image.pixel(x, y) | (rng.next() & 0xFF000000));
  const RoundTrip rt = round_trip(kLoco, image);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_EQ(rt.decoded.image.packed(), expected.packed());
}

// ---- the LOCO bitstream, bit for bit ----

std::vector<uint8_t> tile_payload(uint32_t codec, const std::vector<uint32_t>& pixels, int width,
                                  int height, const std::vector<uint32_t>* previous = nullptr) {
  // Pixels are packed four bytes each with no padding, which is why the stride passed below is
  // width * 4.
  const std::vector<uint8_t> bytes = coder_harness::pixel_bytes32(pixels);
  std::vector<uint8_t> prev_bytes;
  if (previous) prev_bytes = coder_harness::pixel_bytes32(*previous);
  // The previous frame's stride is passed even when no frame is given.
  const auto out = coder_harness::encode_tile(codec, 32, bytes.data(), width, height, width * 4,
                                              previous ? prev_bytes.data() : nullptr, width * 4);
  EXPECT_EQ(out.result, QUARLIN_OK);
  // What the encoder wrote must also decode back.
  const auto back = coder_harness::decode_tile(codec, 32, out.bytes, width, height,
                                               previous ? prev_bytes.data() : nullptr, width * 4);
  EXPECT_EQ(back.result, QUARLIN_OK);
  EXPECT_EQ(back.bytes, bytes);
  // The raw payload is returned so that tests can check it byte for byte.
  return out.bytes;
}

// All-zero 4 x 4: every row is one run. Plane 0's first row is four full segments (run index 0
// to 4) and the end-of-row bit although nothing is left; the later rows and planes continue
// with the run index where it stands. All 24 bits are ones.
TEST(LocoBitstream, AllZeroTileIsRunsOnly) {
  const std::vector<uint32_t> zeros(16, 0);
  // The leading 0x01 is the format byte; the 24 one-bits fill the three 0xFF bytes exactly.
  EXPECT_EQ(tile_payload(kLoco, zeros, 4, 4), (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0xFF}));

  // Through the stream driver: the same payload, in one chunk.
  Image image(4, 4, 32);
  // Image(4, 4, 32) is expected to be all zero here, since the stream payload must match the tile
  // payload above; payload_of takes the chunk out of the stream.
  const Encoded encoded = encode(kLoco, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  EXPECT_EQ(payload_of(encoded.stream), (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0xFF}));
}

// A 1 x 3 image with G = 0, 5, 0 and no colour difference, worked out by hand:
//   plane 0: run to the row end (1, 1); a run of 0 broken by 5 (0; code 10 with k 2: 001 01);
//            regular sample 0 with prediction 5 (code 9: 001 10);
//   plane 1: its first sample sees Rc = 5, the column-0 memory left by plane 0, so it is coded
//            in regular mode (code 0: 1 00) instead of as a run; then two runs (1 1, 1 1);
//   plane 2: runs (1 1, 1 1, 1).
TEST(LocoBitstream, ColumnZeroMemoryCarriesIntoTheNextPlane) {
  // R, G and B are equal in each pixel, so both colour differences are zero and only plane 0 sees
  // the 5.
  const std::vector<uint32_t> pixels{0x000000, 0x050505, 0x000000};
  // Bits are packed least significant first. The first eight bits 1 1 0 0 0 1 0 1 give 0xA3, the
  // next eight 0 0 1 1 0 1 0 0 give 0x2C, eight ones give 0xFF, and the lone last 1 gives 0x01.
  EXPECT_EQ(tile_payload(kLoco, pixels, 1, 3),
            (std::vector<uint8_t>{0x01, 0xA3, 0x2C, 0xFF, 0x01}));
}

// An error of 255 exceeds the Golomb limit: 22 zero bits, a 1 bit and 509 in 9 bits. The first
// sample is a run of length 0 (bit 0) interrupted by 255.
TEST(LocoBitstream, LargeErrorsUseTheEscape) {
  std::vector<uint32_t> pixels(16, 0);
  // White has equal channels, so plane 0 carries 255 and the difference planes stay zero.
  pixels[0] = 0xFFFFFF;
  const std::vector<uint8_t> payload = tile_payload(kLoco, pixels, 4, 4);
  ASSERT_GE(payload.size(), 6u);
  // Byte 1 holds the run's 0 bit in bit 0 and seven of the escape zeros; byte 2 holds eight more
  // zeros.
  EXPECT_EQ(payload[1], 0x00);
  EXPECT_EQ(payload[2], 0x00);
  EXPECT_EQ(payload[3], 0x80);   // bit 23: the 1 after 22 zeros (bits 1 to 22)
  EXPECT_EQ(payload[4], 0xFD);   // 509, low eight bits
  // 509 = 256 + 253; the low eight bits are 0xFD in byte 4 and the ninth is bit 0 of byte 5.
  EXPECT_EQ(payload[5] & 1, 1);  // 509, bit 8
}

// With a previous frame equal to the image, the table entry of every value that occurs at least
// twice is the value itself; values seen once or never give 0.
TEST(LocoBitstream, DifferenceTablesOfAnIdenticalFrame) {
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 64; ++i)
    pixels.push_back(rgb32(uint8_t(100 + i % 7), uint8_t(i < 60 ? 40 + i % 5 : 200 + i), 9));
  const std::vector<uint8_t> payload = tile_payload(kLocoDifference, pixels, 8, 8, &pixels);
  // There must be room for the format byte and three 256-entry tables (769 bytes), followed by
  // coded data.
  ASSERT_GT(payload.size(), 769u);
  EXPECT_EQ(payload[0], 1);
  // Plane 0 counts green values, plane 1 red minus green and plane 2 blue minus green, each taken
  // modulo 256.
  std::array<std::array<int, 256>, 3> counts{};
  for (uint32_t p : pixels) {
    const uint8_t b0 = uint8_t(p), b1 = uint8_t(p >> 8), b2 = uint8_t(p >> 16);
    ++counts[0][b1];
    ++counts[1][uint8_t(b2 - b1)];
    ++counts[2][uint8_t(b0 - b1)];
  }
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v)
      EXPECT_EQ(payload[1 + 256 * k + v], counts[k][v] >= 2 ? v : 0)
          << "plane " << k << " value " << v;
}

// A format byte other than 1 makes the decoder take the output itself as the three planes.
TEST(LocoBitstream, OtherFormatByteDecodesUntransformedPlanes) {
  const Image image = make_source(Source::screen, 16, 8);
  std::vector<uint8_t> payload =
      coder_harness::encode_tile(kLoco, 32, image.bytes.data(), 16, 8, image.bytes_per_line).bytes;
  // Only the format byte is changed; the coded planes stay as the encoder wrote them.
  payload[0] = 0;
  // The output is read as three planes of 16 * 8 = 128 bytes each, one byte per sample.
  const auto decoded = coder_harness::decode_tile(kLoco, 32, payload, 16, 8);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t p = image.pixel(x, y);
      const size_t i = size_t(y) * 16 + size_t(x);
      // Plane 0 is green, plane 1 at offset 128 is red minus green and plane 2 at 256 is blue
      // minus green, so the decoder wrote the planes without combining them back into pixels.
      EXPECT_EQ(decoded.bytes[i], uint8_t(p >> 8));
      EXPECT_EQ(decoded.bytes[128 + i], uint8_t((p >> 16) - (p >> 8)));
      EXPECT_EQ(decoded.bytes[256 + i], uint8_t(p - (p >> 8)));
    }
}

TEST(LocoBitstream, DamagedPayloadsStayInsideTheirBuffers) {
  const Image image = make_source(Source::medical, 24, 17);
  const Image previous = previous_of(image, 2);
  // The same checks run for plain LOCO, with no frame, and for the difference codec with a frame.
  for (const Image* prev : {static_cast<const Image*>(nullptr), &previous}) {
    const uint32_t codec = prev ? kLocoDifference : kLoco;
    const auto encoded = coder_harness::encode_tile(
        codec, 32, image.bytes.data(), image.width, image.height, image.bytes_per_line,
        prev ? prev->bytes.data() : nullptr, prev ? prev->bytes_per_line : 0);
    ASSERT_EQ(encoded.result, QUARLIN_OK);
    // Damaged copies of the payload may decode, be rejected as illegal, or run out of input; no
    // other result is accepted.
    coder_harness::expect_damage_is_contained(
        codec, 32, encoded.bytes, image.width, image.height, prev ? prev->bytes.data() : nullptr,
        prev ? prev->bytes_per_line : 0, {QUARLIN_OK, QUARLIN_ILLEGAL_DATA, QUARLIN_INPUT_ENDED});
  }
}

TEST(LocoBitstream, TruncatedStreamEndsWithInputEnded) {
  const Image image = make_source(Source::medical, 64, 64);
  Encoded encoded = encode(kLoco, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  std::vector<uint8_t> payload = payload_of(encoded.stream);
  // Keeping only the first half of the payload leaves the decoder short of bits partway through
  // the image.
  payload.resize(payload.size() / 2);
  StreamWriter stream;
  // The stream is rebuilt by hand with the same header and a single chunk, so the only damage is
  // the cut.
  stream.header_v2(kLoco, 64, 64, 32).tile(64).chunk(payload).end_marker();
  EXPECT_EQ(decode(stream.data()).result, QUARLIN_INPUT_ENDED);
}

TEST(LocoBitstream, EncoderReportsAFullDestination) {
  const Image image = make_source(Source::random, 64, 64);
  EncodeOptions small;
  // A random 64 x 64 colour image has 12288 bytes of plane data that hardly compress, so 2000
  // bytes cannot hold it.
  small.capacity = 2000;
  EXPECT_EQ(encode(kLoco, image, nullptr, small).result, QUARLIN_DESTINATION_TOO_SMALL);
}

// ---- "JPEG-LS" ----

TEST(JpegLs, HasNoCoder) {
  const Image image = make_source(Source::screen, 16, 16);
  EXPECT_EQ(encode(kJpegLs, image).result, QUARLIN_UNKNOWN_CODEC);
  StreamWriter stream;
  stream.header_v2(kJpegLs, 16, 16, 32).tile(16).end_marker();
  EXPECT_EQ(decode(stream.data()).result, QUARLIN_UNKNOWN_CODEC);
  // LOCO, too, gives QUARLIN_UNKNOWN_CODEC when asked to code a 16 bpp image.
  EXPECT_EQ(encode(kLoco, make_image(Content::screen, 16, 16, 16)).result, QUARLIN_UNKNOWN_CODEC);
}

// ---- "Oskel JPEG-LS" ----

// A JPEG-LS (T.87) scan writer for one 32 x 32 component without markers, as a server writes
// the tiles: bits most significant first, a 0 bit stuffed after every 0xFF byte, the scan
// padded to a byte boundary (a final 0xFF followed by the byte holding its stuffed bit).
class ScanWriter {
 public:
  // RANGE and qbpp follow T.87: RANGE = (255 + 2 * NEAR) / (2 * NEAR + 1) + 1, and qbpp is the bit
  // count needed for it. NEAR 0 gives 256 and 8; NEAR 2 gives 259 / 5 + 1 = 52 and 6.
  ScanWriter(int near, int t1, int t2, int t3, int reset)
      : near_(near), t1_(t1), t2_(t2), t3_(t3), reset_(reset) {
    range_ = (255 + 2 * near) / (2 * near + 1) + 1;
    while ((1 << qbpp_) < range_) ++qbpp_;
  }

  // Codes the samples; returns the scan bytes and leaves the reconstruction in `samples`.
  std::vector<uint8_t> code(std::array<int, 1024>& samples) {
    // All coder and context state is reset, so each call is an independent scan; this is how one
    // writer serves every component of every tile.
    out_.clear();
    current_ = held_ = 0;
    after_ff_ = false;
    // With NEAR 0 this is (256 + 32) / 64 = 4; the floor of 2 applies to small ranges.
    const int a0 = std::max(2, (range_ + 32) / 64);
    A_.fill(a0);
    N_.fill(1);
    B_.fill(0);
    C_.fill(0);
    Nn_ = {0, 0};
    run_index_ = 0;
    // The rows above the first one read as zero.
    std::array<int, 34> prev{}, cur{};
    for (int y = 0; y < 32; ++y) {
      // Samples sit one place to the right, so that cur[0] and prev[33] can hold the edge
      // neighbours.
      for (int x = 0; x < 32; ++x) cur[x + 1] = samples[y * 32 + x];
      // At column 0, Ra is the sample above; Rc (prev[0]) is the previous row's own left edge
      // value.
      cur[0] = prev[1];
      // At the last column, Rd repeats Rb.
      prev[33] = prev[32];
      for (int x = 0; x < 32;) {
        const int Ra = cur[x], Rb = prev[x + 1], Rc = prev[x], Rd = prev[x + 2];
        // Run mode is entered when all three local gradients lie within NEAR of zero.
        if (std::abs(Rd - Rb) <= near_ && std::abs(Rb - Rc) <= near_ && std::abs(Rc - Ra) <= near_)
          x = run(cur, prev, x, Ra);
        else
          cur[x + 1] = regular(cur[x + 1], Ra, Rb, Rc, Rd), ++x;
      }
      for (int x = 0; x < 32; ++x) samples[y * 32 + x] = cur[x + 1];
      prev = cur;
    }
    // A partial last byte is padded with zero bits; after an 0xFF only seven data bits fit, e.g.
    // three held bits are shifted left by 4 instead of 5.
    if (held_ > 0) {
      byte(current_ << ((after_ff_ ? 7 : 8) - held_));
    } else if (after_ff_) {
      byte(0);
    }
    return out_;
  }

 private:
  // Maps a gradient to -4..4. With NEAR 0 and thresholds 3, 7, 21, a value of 5 gives 2 and -21
  // gives -4.
  int quantise(int d) const {
    if (d <= -t3_) return -4;
    if (d <= -t2_) return -3;
    if (d <= -t1_) return -2;
    if (d < -near_) return -1;
    if (d <= near_) return 0;
    if (d < t1_) return 1;
    if (d < t2_) return 2;
    if (d < t3_) return 3;
    return 4;
  }
  // Near-lossless quantisation rounds to the nearest step of 2 * NEAR + 1; with NEAR 2, 7 gives 9
  // / 5 = 1 and -8 gives -(10 / 5) = -2.
  int quantise_error(int e) const {
    if (near_ == 0) return e;
    return e > 0 ? (near_ + e) / (2 * near_ + 1) : -((near_ - e) / (2 * near_ + 1));
  }
  // Brings an error into the range of about -RANGE/2 up to RANGE/2; with RANGE 256, 200 becomes
  // -56 and -200 becomes 56.
  int reduce(int e) const {
    if (e < 0) e += range_;
    if (e >= (range_ + 1) / 2) e -= range_;
    return e;
  }

  void byte(int b) {
    out_.push_back(uint8_t(b));
    // Remembers an 0xFF so the next byte keeps its top bit as the stuffed zero.
    after_ff_ = b == 0xFF;
    current_ = held_ = 0;
  }
  void bit(int b) {
    current_ = (current_ << 1) | (b & 1);
    // After 0xFF, seven bits complete a byte, which leaves its top bit zero.
    if (++held_ == (after_ff_ ? 7 : 8)) byte(current_);
  }
  void bits(uint32_t v, int n) {
    // Most significant bit first; only the low n bits of v are written.
    for (int i = n - 1; i >= 0; --i) bit(int(v >> i) & 1);
  }
  // Limited-length Golomb code. Below the escape, the code is q zeros, a 1, then the k low bits,
  // so value 10 with k 2 gives 0 0 1 1 0. Otherwise it is escape zeros, a 1, then value - 1 in
  // qbpp bits. With limit 32 and qbpp 8, the escape is 23.
  void golomb(int value, int k, int limit) {
    const int escape = limit - qbpp_ - 1;
    const int q = value >> k;
    if (q < escape) {
      bits(0, q);
      bit(1);
      bits(uint32_t(value), k);
    } else {
      bits(0, escape);
      bit(1);
      bits(uint32_t(value - 1), qbpp_);
    }
  }

  int regular(int x, int Ra, int Rb, int Rc, int Rd) {
    int q1 = quantise(Rd - Rb), q2 = quantise(Rb - Rc), q3 = quantise(Rc - Ra);
    int sign = 1;
    // The context is folded so that its first non-zero component is positive; sign undoes this on
    // the error and on the bias correction.
    if (q1 < 0 || (q1 == 0 && (q2 < 0 || (q2 == 0 && q3 < 0))))
      sign = -1, q1 = -q1, q2 = -q2, q3 = -q3;
    // Q ranges over 0..364 (81 * 4 + 9 * 4 + 4), which is why B_ and C_ have 365 entries.
    const int Q = 81 * q1 + 9 * q2 + q3;
    // Median edge detector. For example, Ra 10, Rb 20 and Rc 25 give Rc above both, so the
    // prediction is min = 10.
    int Px = Rc >= std::max(Ra, Rb)   ? std::min(Ra, Rb)
             : Rc <= std::min(Ra, Rb) ? std::max(Ra, Rb)
                                      : Ra + Rb - Rc;
    // The bias correction C is added in the folded direction, and the prediction is then clamped
    // to 0..255.
    Px = std::clamp(Px + sign * C_[Q], 0, 255);
    int e = quantise_error(sign * (x - Px));
    // A reconstruction outside the sample range by more than NEAR is wrapped by RANGE steps before
    // the final clamp.
    int Rx = Px + sign * e * (2 * near_ + 1);
    if (Rx < -near_)
      Rx += range_ * (2 * near_ + 1);
    else if (Rx > 255 + near_)
      Rx -= range_ * (2 * near_ + 1);
    Rx = std::clamp(Rx, 0, 255);
    e = reduce(e);
    int k = 0;
    while ((N_[Q] << k) < A_[Q]) ++k;
    int m;
    // This lossless, k 0 case with negative bias maps errors in the opposite order: e 0 goes to 1
    // and e -1 goes to 0.
    if (near_ == 0 && k == 0 && 2 * B_[Q] <= -N_[Q])
      m = e >= 0 ? 2 * e + 1 : -2 * (e + 1);
    else
      m = e >= 0 ? 2 * e : -2 * e - 1;
    golomb(m, k, 32);
    A_[Q] += std::abs(e);
    B_[Q] += e * (2 * near_ + 1);
    // When N reaches RESET, A, B and N are halved so the statistics favour recent samples.
    if (N_[Q] == reset_) {
      A_[Q] >>= 1;
      // Negative B is halved rounding away from zero in magnitude, e.g. -3 gives -((1 + 3) >> 1) =
      // -2.
      B_[Q] = B_[Q] >= 0 ? B_[Q] >> 1 : -((1 - B_[Q]) >> 1);
      N_[Q] >>= 1;
    }
    ++N_[Q];
    // Keeps B within (-N, 0], moving C by one step and clamping it to -128..127.
    if (B_[Q] <= -N_[Q]) {
      B_[Q] += N_[Q];
      if (C_[Q] > -128) --C_[Q];
      if (B_[Q] <= -N_[Q]) B_[Q] = -N_[Q] + 1;
    } else if (B_[Q] > 0) {
      B_[Q] -= N_[Q];
      if (C_[Q] < 127) ++C_[Q];
      if (B_[Q] > 0) B_[Q] = 0;
    }
    return Rx;
  }

  // Returns the column after the run and its interruption.
  int run(std::array<int, 34>& cur, const std::array<int, 34>& prev, int x, int Ra) {
    int n = 0;
    while (x + n < 32 && std::abs(cur[x + 1 + n] - Ra) <= near_) cur[x + 1 + n] = Ra, ++n;
    int rest = n;
    // Each complete segment of 2^J samples writes a 1 and moves the run index up, stopping at 31.
    while (rest >= (1 << kJ[run_index_])) {
      bit(1);
      rest -= 1 << kJ[run_index_];
      if (run_index_ < 31) ++run_index_;
    }
    // A run that reaches the row end writes a 1 for any partial segment, writes no remainder, and
    // keeps its run index.
    if (x + n == 32) {
      if (rest > 0) bit(1);
      return 32;
    }
    // An interrupted run writes a 0 and then the remainder in J bits.
    bit(0);
    bits(uint32_t(rest), kJ[run_index_]);
    const int i = x + n + 1;
    const int Rb = prev[i];
    // Type 1, when Ra and Rb are close, predicts from Ra; otherwise it predicts from Rb, with the
    // sign flipped when Ra > Rb.
    const int type = std::abs(Ra - Rb) <= near_ ? 1 : 0;
    const int Px = type ? Ra : Rb;
    const int sign = (!type && Ra > Rb) ? -1 : 1;
    int e = quantise_error(sign * (cur[i] - Px));
    const int range = range_;
    cur[i] = ((Px + sign * e) % range + range) % range;  // the format's reconstruction
    e = reduce(e);
    const int Q = type;
    // Run interruption contexts sit at 365 and 366 of A_ and N_; type 1 adds N / 2 to A when
    // choosing k.
    const int temp = A_[365 + Q] + (type ? N_[365 + Q] >> 1 : 0);
    int k = 0;
    while ((N_[365 + Q] << k) < temp) ++k;
    int map = 0;
    // Nn_ counts negative errors in this context; together with k it chooses which sign gets the
    // shorter code.
    if (k == 0 && e > 0 && 2 * Nn_[Q] < N_[365 + Q])
      map = 1;
    else if (e < 0 && 2 * Nn_[Q] >= N_[365 + Q])
      map = 1;
    else if (e < 0 && k != 0)
      map = 1;
    const int m = 2 * std::abs(e) - type - map;
    // The code length limit is reduced by J + 1 for the bits already spent on the run.
    golomb(m, k, 32 - kJ[run_index_] - 1);
    if (e < 0) ++Nn_[Q];
    A_[365 + Q] += (m + 1 - type) >> 1;
    if (N_[365 + Q] == reset_) {
      A_[365 + Q] >>= 1;
      N_[365 + Q] >>= 1;
      Nn_[Q] >>= 1;
    }
    ++N_[365 + Q];
    // The run index steps back once after every interruption.
    if (run_index_ > 0) --run_index_;
    return i;
  }

  // T.87's J table: run segment lengths are 2^J, growing from 1 to 32768.
  static constexpr int kJ[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                                 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int near_, t1_, t2_, t3_, reset_;
  int range_ = 0, qbpp_ = 0;
  // 365 regular contexts plus two run interruption contexts; B_ and C_ are used only by regular
  // coding.
  std::array<int, 367> A_{}, N_{};
  std::array<int, 365> B_{}, C_{};
  std::array<int, 2> Nn_{};
  int run_index_ = 0;
  std::vector<uint8_t> out_;
  // Bits are gathered MSB first in current_; held_ counts them until a byte is complete.
  int current_ = 0, held_ = 0;
  bool after_ff_ = false;
};

struct OskelParameters {
  // The defaults are lossless coding with the T.87 thresholds and reset value for 8-bit samples.
  int colour_mode = 1, near = 0, t1 = 3, t2 = 7, t3 = 21, reset = 64;
};

struct OskelTile {
  uint16_t index;
  bool reference;  // take it from the tile slot store
  bool colour;
};

// Builds an "Oskel JPEG-LS" stream of the image with the given tile records (in stream order,
// one per tile position); returns the stream and, in *expected, what a decoder must show
// (reconstructed samples for coded tiles, the original pixels elsewhere).
std::vector<uint8_t> oskel_stream(const Image& image, const OskelParameters& p,
                                  const std::vector<OskelTile>& tiles, Image* expected = nullptr) {
  // The payload starts with six parameter bytes that apply to every tile of the stream.
  StreamWriter payload;
  payload.u8(uint8_t(p.colour_mode))
      .u8(uint8_t(p.near))
      .u8(uint8_t(p.t1))
      .u8(uint8_t(p.t2))
      .u8(uint8_t(p.t3));
  payload.u8(uint8_t(p.reset));
  ScanWriter writer(p.near, p.t1, p.t2, p.t3, p.reset);
  if (expected) *expected = image;
  size_t n = 0;
  // Tiles are 32 x 32 and are taken in row-major order; tiles.at throws if there are fewer records
  // than positions.
  for (int top = 0; top < image.height; top += 32)
    for (int left = 0; left < image.width; left += 32) {
      const OskelTile& t = tiles.at(n++);
      // Each record is a 16-bit slot index followed by a flags byte: 0x80 marks a reference and
      // 0x20 a colour tile.
      payload.u16(t.index).u8(uint8_t((t.reference ? 0x80 : 0) | (t.colour ? 0x20 : 0)));
      // A reference carries no scan data, and the expected image keeps the original pixels there.
      if (t.reference) continue;
      std::array<std::array<int, 1024>, 3> comps{};
      for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
          // Beyond the image the tile repeats its last row and column.
          const uint32_t px =
              image.pixel(std::min(left + j, image.width - 1), std::min(top + i, image.height - 1));
          const int b0 = int(px & 255), b1 = int((px >> 8) & 255), b2 = int((px >> 16) & 255);
          if (!t.colour) {
            // A grey tile codes green only.
            comps[0][i * 32 + j] = b1;
          } else if (p.colour_mode == 1) {
            // Colour mode 1 codes green, blue minus green and red minus green, each modulo 256.
            comps[0][i * 32 + j] = b1;
            comps[1][i * 32 + j] = (b0 - b1) & 255;
            comps[2][i * 32 + j] = (b2 - b1) & 255;
          } else {
            // Any other colour mode codes red, green and blue as they are.
            comps[0][i * 32 + j] = b2;
            comps[1][i * 32 + j] = b1;
            comps[2][i * 32 + j] = b0;
          }
        }
      // Each component is a separate scan, and code() leaves the reconstruction in comps[c].
      for (int c = 0; c < (t.colour ? 3 : 1); ++c) payload.bytes(writer.code(comps[c]));
      if (!expected) continue;
      // Only positions inside the image are stored; the repeated edge samples are coded but never
      // shown.
      for (int i = 0; i < 32 && top + i < image.height; ++i)
        for (int j = 0; j < 32 && left + j < image.width; ++j) {
          const int s = i * 32 + j;
          uint32_t v;
          if (!t.colour)
            v = grey32(uint8_t(comps[0][s]));
          else if (p.colour_mode == 1)
            v = rgb32(uint8_t(comps[2][s] + comps[0][s]), uint8_t(comps[0][s]),
                      uint8_t(comps[1][s] + comps[0][s]));
          else
            v = rgb32(uint8_t(comps[0][s]), uint8_t(comps[1][s]), uint8_t(comps[2][s]));
          expected->set_pixel(left + j, top + i, v);
        }
    }
  StreamWriter stream;
  // The whole payload goes in one chunk under a header whose tile size is the larger image
  // dimension; the 32 x 32 tiling lives only inside the payload.
  stream.header_v2(kOskelJpegLs, image.width, image.height, 32)
      .tile(uint16_t(std::max(image.width, image.height)))
      .chunk(payload.data())
      .end_marker();
  return stream.data();
}

std::vector<OskelTile> coded_tiles(int count, bool colour, uint16_t first_index = 0) {
  std::vector<OskelTile> tiles;
  // Slot indices run consecutively from first_index, one coded tile per position.
  for (int i = 0; i < count; ++i) tiles.push_back({uint16_t(first_index + i), false, colour});
  return tiles;
}

struct ContextDeleter {
  // The deleter frees the context even when an ASSERT leaves the test early.
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};
using ContextPtr = std::unique_ptr<quarlin_ctx, ContextDeleter>;

// Decodes into an output that holds `fill` in every byte beforehand.
Decoded decode_over(const std::vector<uint8_t>& stream, quarlin_ctx* ctx, uint8_t fill) {
  quarlin_header h{};
  // The header is parsed only to size the output buffer.
  EXPECT_NE(quarlin_parse_header(stream.data(), stream.size(), &h), 0);
  // Every byte starts as fill, so any pixel the decoder leaves unwritten shows as fill repeated
  // four times.
  std::vector<uint8_t> output(size_t(h.width) * h.height * 4, fill);
  quarlin_source* src = quarlin_memory_source_new(stream.data(), stream.size());
  // The source is attached only for this decode and detached before being freed, so the context is
  // not left pointing at freed memory.
  ctx->source = src;
  Decoded d;
  d.result = quarlin_decode(ctx, nullptr, 0, 0, 0, output.data(), output.size(), &d.width,
                            &d.height, &d.bpp);
  ctx->source = nullptr;
  quarlin_memory_source_free(src);
  d.image = Image::from_packed(output.data(), int(h.width), int(h.height), 32);
  return d;
}

struct OskelCase {
  const char* name;
  Source source;
  int width, height;
  OskelParameters params;
  bool colour;
};

// The cases cover grey and colour tiles, both colour modes, partial edge tiles (40 x 20), frequent
// resets and near-lossless coding with NEAR 2.
const OskelCase kOskelCases[] = {
    {"GreyMedical", Source::noisy_grey, 64, 64, {}, false},
    {"ColourModeOneScreen", Source::screen, 96, 64, {}, true},
    {"ColourModeZeroRandom", Source::random, 64, 32, {0, 0, 3, 7, 21, 64}, true},
    {"ClippedEdges", Source::gradient, 40, 20, {}, true},
    {"SmallResetAndThresholds", Source::medical, 64, 64, {1, 0, 2, 5, 11, 16}, true},
    {"NearTwo", Source::smooth_grey, 64, 64, {1, 2, 5, 9, 23, 64}, false},
};

class OskelJpegLs : public testing::TestWithParam<OskelCase> {};

TEST_P(OskelJpegLs, DecodesCodedTiles) {
  const OskelCase& c = GetParam();
  const Image image = make_source(c.source, c.width, c.height);
  // Tile positions are rounded up in each direction, e.g. 96 x 64 gives 3 * 2 = 6.
  const int count = ((c.width + 31) / 32) * ((c.height + 31) / 32);
  Image expected;
  const std::vector<uint8_t> stream =
      oskel_stream(image, c.params, coded_tiles(count, c.colour), &expected);
  const Decoded decoded = decode(stream);
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.image.packed(), expected.packed());
  // Only lossless parameters must give back the original image; with NEAR above zero the expected
  // image holds the reconstruction.
  if (c.params.near == 0) {
    EXPECT_EQ(expected.packed(), image.packed());  // lossless
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, OskelJpegLs, testing::ValuesIn(kOskelCases),
                         [](const testing::TestParamInfo<OskelCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(OskelJpegLsStore, LaterStreamsReferToStoredTiles) {
  // A tile slot is 4096 bytes, one 32 x 32 tile at four bytes per pixel.
  ContextPtr ctx(quarlin_new_context(64 * 4096));  // 64 tile slots
  const Image first = make_source(Source::screen, 64, 32);
  const Image second = make_source(Source::medical, 64, 32);
  // Slot 5: a colour tile, slot 9: a grey tile.
  Decoded d =
      decode_over(oskel_stream(first, {}, {{5, false, true}, {9, false, false}}), ctx.get(), 0);
  ASSERT_EQ(d.result, QUARLIN_OK);
  const Image shown = d.image;

  // The same two tiles by reference, swapped in place: each keeps its kind from the store.
  d = decode_over(oskel_stream(second, {}, {{9, true, false}, {5, true, true}}), ctx.get(), 0xEE);
  ASSERT_EQ(d.result, QUARLIN_OK);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The left half must now show what the first decode put on the right, and the other way
      // round.
      EXPECT_EQ(d.image.pixel(x, y), shown.pixel(x + 32, y));
      EXPECT_EQ(d.image.pixel(x + 32, y), shown.pixel(x, y));
    }
}

TEST(OskelJpegLsStore, ReferenceToAnEmptySlotIsReportedAndSkipped) {
  // With eight slots, index 3 has never been filled and index 700 is outside the store.
  ContextPtr ctx(quarlin_new_context(8 * 4096));  // slots 0 to 7
  const Image image = make_source(Source::screen, 96, 32);
  CapturedReports reports;
  // An empty slot, a slot beyond the store, then a coded tile.
  const Decoded d =
      decode_over(oskel_stream(image, {}, {{3, true, false}, {700, true, true}, {1, false, true}}),
                  ctx.get(), 0xAB);
  ASSERT_EQ(d.result, QUARLIN_OK);
  EXPECT_TRUE(reports.contains("error: got bogus tile index: 3"));
  EXPECT_TRUE(reports.contains("error: got bogus tile index: 700"));
  // Both skipped positions keep the fill byte, so nothing at all was written there.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) EXPECT_EQ(d.image.pixel(x, y), 0xABABABABu);
  for (int y = 0; y < 32; ++y)
    for (int x = 64; x < 96; ++x) EXPECT_EQ(d.image.pixel(x, y), image.pixel(x, y));

  // Without a cache there is no store: coded tiles still decode, references are bogus.
  const Decoded bare =
      decode(oskel_stream(image, {}, {{0, false, true}, {0, true, true}, {1, false, false}}));
  EXPECT_EQ(bare.result, QUARLIN_OK);
}

// Sets the outline variable for as long as the object lives and removes it afterwards, so other
// tests decode without outlines.
class OutlineVariable {
 public:
  OutlineVariable() { setenv("QUARLIN_OSKEL_OUTLINE", "", 1); }
  ~OutlineVariable() { unsetenv("QUARLIN_OSKEL_OUTLINE"); }
};

TEST(OskelJpegLsStore, OutlineShowsWhereTilesCameFrom) {
  ContextPtr ctx(quarlin_new_context(8 * 4096));
  const Image image = make_source(Source::gradient, 64, 32);
  // The first decode, without outlines, fills slots 0 and 1 of the store.
  ASSERT_EQ(decode_over(oskel_stream(image, {}, {{0, false, true}, {1, false, true}}), ctx.get(), 0)
                .result,
            QUARLIN_OK);
  // The variable is set only for the decode that follows.
  OutlineVariable outline;
  const Decoded d =
      decode_over(oskel_stream(image, {}, {{0, true, true}, {2, false, true}}), ctx.get(), 0);
  ASSERT_EQ(d.result, QUARLIN_OK);
  // The border rows and columns of each tile are painted in a colour that depends on where the
  // tile came from, and the two colours differ.
  for (int i = 0; i < 32; ++i) {
    for (const auto& [x, y] :
         {std::pair{i, 0}, std::pair{i, 31}, std::pair{0, i}, std::pair{31, i}}) {
      EXPECT_EQ(d.image.pixel(x, y), 0x00336600u) << "stored tile at " << x << "," << y;
      EXPECT_EQ(d.image.pixel(x + 32, y), 0x00660000u) << "decoded tile at " << x + 32 << "," << y;
    }
  }
  // Pixels inside the border are left as decoded.
  EXPECT_EQ(d.image.pixel(5, 5), image.pixel(5, 5));
}

TEST(OskelJpegLsStore, DamagedStreamsAreContained) {
  const Image image = make_source(Source::medical, 64, 64);
  // Four coded colour tiles fill the 64 x 64 image, and payload_of takes the chunk from the
  // stream, so the damage falls on tile data.
  const std::vector<uint8_t> stream = oskel_stream(image, {}, coded_tiles(4, true));
  const std::vector<uint8_t> payload = payload_of(stream);
  coder_harness::expect_damage_is_contained(kOskelJpegLs, 32, payload, 64, 64, nullptr, 0,
                                            {QUARLIN_OK, QUARLIN_ILLEGAL_DATA, QUARLIN_INPUT_ENDED},
                                            200);
}

}  // namespace
