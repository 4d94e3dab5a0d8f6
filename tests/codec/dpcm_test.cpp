// DPCM codecs and "NoAlphachannel": the bit stream, the difference tables, near-lossless
// bounds and rejected streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/coder_harness.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;
using coder_harness::decode_tile;
using coder_harness::encode_tile;
using coder_harness::pixel_bytes32;
using coder_harness::pixels32;
using Bytes = std::vector<uint8_t>;

// Codec identifiers passed to encode_tile and decode_tile; in the DpcmRejects suite, kDpcm is the
// only one decoded without a previous frame.
constexpr uint32_t kDpcm = 0x10;
constexpr uint32_t kNoAlphachannel = 0x20;
constexpr uint32_t kDpcmDifference = 0x100;
constexpr uint32_t kNearLossless = 0x800;

// A bit stream spelled out, least significant bit of each byte first.
class BitString {
 public:
  // Appends the n low bits of v, lowest bit first. For example, bits(6, 3) appends "011".
  BitString& bits(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s_ += (v >> i & 1) ? '1' : '0';
    return *this;
  }
  // Appends a unary count: for example, unary(2) appends "001".
  BitString& unary(int zeros) {
    s_.append(size_t(zeros), '0');
    s_ += '1';
    return *this;
  }
  // Length-limited Golomb-Rice code G(k, limit, qbits).
  BitString& golomb(uint32_t v, int k, int limit, int qbits) {
    // Below the escape, the quotient goes in unary followed by the k low bits of v. Otherwise the
    // code is the escape count of zeros, a one, and v - 1 in qbits bits. For G(4, 16, 4) the
    // escape is 16 - 4 - 1 = 11, so v = 8 gives q = 0 and the code "1" + "0001". A v of 200 gives
    // q = 12 and is escaped as eleven zeros, a one, and 199 in 4 bits.
    const uint32_t q = v >> k, escape = uint32_t(limit - qbits - 1);
    return q < escape ? unary(int(q)).bits(v, k) : unary(int(escape)).bits(v - 1, qbits);
  }
  // A residual e with Rice parameter k (qbits 9, limit 36).
  BitString& residual(int e, int k) {
    // Folds signs so that 0, -1, 1, -2 map to 0, 1, 2, 3. For example, residual(5, 4) codes 10 as
    // "1" + "0101". With limit 36 and qbits 9, the escape comes after 26 zeros.
    return golomb(e >= 0 ? uint32_t(2 * e) : uint32_t(-2 * e - 1), k, 36, 9);
  }

  const std::string& str() const { return s_; }
  // Packs bits in the same order str() spells them, so bit i lands in byte i / 8 at position i %
  // 8. The last byte is padded with zero bits.
  Bytes bytes() const {
    Bytes out((s_.size() + 7) / 8, 0);
    for (size_t i = 0; i < s_.size(); ++i)
      if (s_[i] == '1') out[i / 8] |= uint8_t(1 << (i % 8));
    return out;
  }

 private:
  std::string s_;
};

// The inverse of BitString::bytes() from byte `from` onwards, which lets a check skip the header
// and the table. The result includes the padding bits of the last byte.
std::string bits_of(const Bytes& bytes, size_t from) {
  std::string s;
  for (size_t i = from; i < bytes.size(); ++i)
    for (int b = 0; b < 8; ++b) s += (bytes[i] >> b & 1) ? '1' : '0';
  return s;
}

// a is taken by value, so the caller's vector is left as it is.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Image filled(int width, int height, uint32_t v) {
  Image image(width, height, 32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.set_pixel(x, y, v);
  return image;
}

// Without a previous frame, a null pointer and a stride of 0 are passed. A failing encode records
// a non-fatal failure but still returns whatever bytes came back.
Bytes encode_payload(uint32_t codec, const Image& image, const Image* previous = nullptr) {
  const auto out = encode_tile(codec, 32, image.bytes.data(), image.width, image.height,
                               image.bytes_per_line, previous ? previous->bytes.data() : nullptr,
                               previous ? previous->bytes_per_line : 0);
  EXPECT_EQ(out.result, QUARLIN_OK);
  return out.bytes;
}

// The difference payloads in this file lay out as a 4-byte header, a 256-byte table and then the
// byte 9 before the bit body.
constexpr int kHeaderBytes = 4, kTableBytes = 256;

// ---- the bit stream ----

TEST(Dpcm, ConstantTileCodesOneResidualAndOneRunPerRow) {
  // Row 0 codes green 5 for pixel 0 and 0 for pixel 1, then a 0 that opens a run of 6 over pixels
  // 2 to 7, since 1 + 1 + 6 = 8. The run length counts the pixel whose residual starts it.
  const Bytes out = encode_payload(kDpcm, filled(8, 8, 0x050505));
  // Width 8: run lengths with k = 4, qbits = 4, limit 16.
  BitString expected;
  expected.residual(5, 4).residual(0, 4).residual(0, 4).golomb(6, 4, 16, 4);
  // Each later row is a single zero residual opening a run of the full width of 8.
  for (int row = 1; row < 8; ++row) expected.residual(0, 4).golomb(8, 4, 16, 4);
  for (int plane = 1; plane < 3; ++plane)  // red - green and blue - green are 0 throughout
    for (int row = 0; row < 8; ++row) expected.residual(0, 4).golomb(8, 4, 16, 4);
  // Header bytes: the Rice parameter 4 is at index 1 and the predictor selector 2 at index 2. The
  // final 9 matches the 9 escape bits the residual codes use.
  EXPECT_EQ(out, concat(Bytes{1, 4, 2, 0, 9}, expected.bytes()));
}

TEST(Dpcm, LargeResidualIsEscaped) {
  Image image = filled(4, 4, 0);
  image.set_pixel(0, 0, 0xFFFFFF);
  // Only the first code is checked: 36 bits read after the five header bytes.
  const Bytes out = encode_payload(kDpcm, image);
  // 255 maps to 510; 510 >> 4 reaches the escape after 26 zeros: 509 follows in 9 bits.
  EXPECT_EQ(bits_of(out, 5).substr(0, 36),
            std::string(26, '0') + "1" + BitString().bits(509, 9).str());
}

// Run lengths use k and qbits from this table, with limit 4 * qbits. For width 512, the escape is
// 36 - 9 - 1 = 26 and q = 512 >> 9 = 1, giving "01" and then the 9 low bits of 512, which are all
// zero. Width 1 gives "11".
TEST(Dpcm, RunLengthCodeFollowsTheTileWidth) {
  struct Width {
    int width, k, qbits;
  };
  // The widest tile escapes its run length: 47 zeros, a one, then 65534 in 16 bits.
  for (const Width w : {Width{1, 1, 4}, Width{512, 9, 9}, Width{513, 9, 10}, Width{65535, 9, 16}}) {
    BitString expected;
    for (int plane = 0; plane < 3; ++plane)
      for (int row = 0; row < 4; ++row)
        expected.residual(0, 4).golomb(uint32_t(w.width), w.k, 4 * w.qbits, w.qbits);
    // Every row of the three planes is a zero residual followed by a run of the whole width.
    const Bytes payload = encode_payload(kDpcm, filled(w.width, 4, 0));
    EXPECT_EQ(payload, concat(Bytes{1, 4, 2, 0, 9}, expected.bytes())) << w.width;
    const auto back = decode_tile(kDpcm, 32, payload, w.width, 4, nullptr, 0, 0xFF);
    ASSERT_EQ(back.result, QUARLIN_OK) << w.width;
    // 4 rows of 4 bytes per pixel make width * 16 zero bytes.
    EXPECT_EQ(back.bytes, Bytes(size_t(w.width) * 16, 0)) << w.width;
  }
}

TEST(Dpcm, DecoderTakesEscapedRunLengths) {
  // Width 16: run lengths escape after 11 zeros with 4 bits of length - 1.
  BitString body;
  for (int plane = 0; plane < 3; ++plane)
    for (int row = 0; row < 4; ++row) body.residual(0, 4).unary(11).bits(15, 4);
  const Bytes payload = concat(Bytes{1, 4, 2, 0, 9}, body.bytes());
  const auto out = decode_tile(kDpcm, 32, payload, 16, 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  // The decoder stops exactly at the end of the body; trailing padding bits do not make it read
  // another byte.
  EXPECT_EQ(out.consumed, payload.size());
  EXPECT_EQ(pixels32(out.bytes), std::vector<uint32_t>(64, 0));
}

TEST(Dpcm, LeftPredictorUsesTheHeadersRiceParameter) {
  // Selector 1 and Rice parameter 2: green 10, 10, 12, 12 in every row, planes 1 and 2 zero.
  BitString body;
  for (int row = 0; row < 4; ++row)
    body.residual(10, 2).residual(0, 2).residual(2, 2).residual(0, 2);
  for (int plane = 1; plane < 3; ++plane)
    for (int row = 0; row < 4; ++row) body.residual(0, 2).golomb(4, 3, 16, 4);
  const auto out = decode_tile(kDpcm, 32, concat(Bytes{1, 2, 1, 0, 9}, body.bytes()), 4, 4);
  ASSERT_EQ(out.result, QUARLIN_OK);
  const std::vector<uint32_t> row{0x0A0A0A, 0x0A0A0A, 0x0C0C0C, 0x0C0C0C};
  std::vector<uint32_t> expected;
  for (int y = 0; y < 4; ++y) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(pixels32(out.bytes), expected);
}

// ---- difference tables ----

TEST(DpcmDifference, IdentityTablePredictsExceptFromZero) {
  // Previous green 0 in the first column and 100 elsewhere; every current green one higher.
  // The identity table has direction +1, so column 0 (previous 0) falls back to the left
  // predictor with k = 4 and the others are predicted from the table with k = 0.
  Image previous = filled(4, 4, 0x646464), current = filled(4, 4, 0x656565);
  for (int y = 0; y < 4; ++y) previous.set_pixel(0, y, 0), current.set_pixel(0, y, 0x010101);
  BitString body;
  // Column 0 codes residual 1 with k = 4 against its left neighbour 0. Column 1 is predicted at
  // 100 from the table, gives 101 - 100 = 1 with k = 0, and opens a run of 3 over columns 1 to 3.
  for (int row = 0; row < 4; ++row) body.residual(1, 4).residual(1, 0).golomb(3, 3, 16, 4);
  for (int plane = 1; plane < 3; ++plane)
    for (int row = 0; row < 4; ++row) body.residual(0, 4).golomb(4, 3, 16, 4);
  Bytes table(256);
  for (int v = 0; v < 256; ++v) table[v] = uint8_t(v);
  // The table is identity_table() written out inline, placed between the header and the escape
  // byte.
  const Bytes payload = concat(concat(concat(Bytes{1, 3, 0, 0}, table), Bytes{9}), body.bytes());
  const auto out = decode_tile(kDpcmDifference, 32, payload, 4, 4, previous.bytes.data(),
                               previous.bytes_per_line);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.consumed, payload.size());
  EXPECT_EQ(out.bytes, current.packed());
}

TEST(DpcmDifference, TableHoldsTheMedianPerPreviousValue) {
  // Previous green 40 everywhere; current greens 10, 20, 30 and 40 four times each: the
  // smallest m with at least 16 / 2 pixels at or below it is 20.
  const Image previous = filled(4, 4, 0x282828);
  Image current(4, 4, 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) current.set_pixel(x, y, uint32_t(10 * (x + 1)) * 0x010101);
  const Bytes out = encode_payload(kDpcmDifference, current, &previous);
  ASSERT_GT(out.size(), size_t(kHeaderBytes + kTableBytes));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{1, 3, 0, 0}));
  Bytes table(256, 0);
  // Only previous value 40 occurs in the tile, so the test expects every other entry to stay 0.
  table[40] = 20;
  EXPECT_EQ(Bytes(out.begin() + kHeaderBytes, out.begin() + kHeaderBytes + kTableBytes), table);
  // The escape byte 9 follows straight after the table.
  EXPECT_EQ(out[kHeaderBytes + kTableBytes], 9);
}

// ---- "DPCM Near Lossless" ----

TEST(DpcmNearLossless, RunJoinsResidualsWithinTheTolerance) {
  // Previous greens 50, 60, 70, 80 by column; rows 1-7 unchanged, row 0 ten and more above
  // them, so the table maps each value to itself and row 0's residuals are 10, 11, 12, 9.
  Image previous(4, 8, 32), current(4, 8, 32);
  const int row0[4] = {60, 71, 82, 89};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) {
      previous.set_pixel(x, y, uint32_t(50 + 10 * x) * 0x010101);
      current.set_pixel(x, y, uint32_t(y == 0 ? row0[x] : 50 + 10 * x) * 0x010101);
    }
  const Bytes out = encode_payload(kNearLossless, current, &previous);
  ASSERT_GT(out.size(), size_t(kHeaderBytes + kTableBytes + 1));
  // Header byte 3 is 2 here, where the lossless difference stream has 0.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{1, 3, 0, 2}));
  // 10 on its own; 11 starts a run of 3 (width 4: k = 3, qbits = 4).
  const std::string expected =
      BitString().residual(10, 0).residual(11, 0).golomb(3, 3, 16, 4).str();
  EXPECT_EQ(bits_of(out, kHeaderBytes + kTableBytes + 1).substr(0, expected.size()), expected);
  const auto back =
      decode_tile(kNearLossless, 32, out, 4, 8, previous.bytes.data(), previous.bytes_per_line);
  ASSERT_EQ(back.result, QUARLIN_OK);
  // The run's pixels become their predictions + 11; grey stays grey.
  const auto px = pixels32(back.bytes);
  // The predictions 60, 70 and 80 plus 11 give 71, 81 and 91. Source values 82 and 89 are off by 1
  // and 2.
  EXPECT_EQ(
      std::vector<uint32_t>(px.begin(), px.begin() + 4),
      (std::vector<uint32_t>{60 * 0x010101u, 71 * 0x010101u, 81 * 0x010101u, 91 * 0x010101u}));
}

// Every channel within twice the tolerance of its source (green within the tolerance).
void expect_near(const Image& source, const Image& decoded, int green_bound, int bound) {
  ASSERT_EQ(decoded.width, source.width);
  int failures = 0;
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x) {
      const uint32_t a = source.pixel(x, y), b = decoded.pixel(x, y);
      const int dr = std::abs(int(a >> 16 & 255) - int(b >> 16 & 255));
      const int dg = std::abs(int(a >> 8 & 255) - int(b >> 8 & 255));
      const int db = std::abs(int(a & 255) - int(b & 255));
      // The post-increment keeps counting past five, so the final check still sees every failure
      // while only five messages are printed. A nonzero top byte in the decoded pixel also counts
      // as a failure.
      if ((dr > bound || db > bound || dg > green_bound || (b >> 24) != 0) && failures++ < 5)
        ADD_FAILURE() << "(" << x << "," << y << ") " << std::hex << a << " came back as " << b;
    }
  EXPECT_EQ(failures, 0);
}

// Red and blue at the ends of their range with green that wanders inside the tolerance: a
// run that moved green would wrap red or blue around, which the encoder must not allow.
Image extremes(int width, int height, uint32_t seed) {
  Image image(width, height, 32);
  Random rng(seed);
  // Red and blue are drawn from these six values, and green from 128 + [0, 4] - 2, which is 126 to
  // 130.
  const uint8_t ends[] = {0, 1, 2, 253, 254, 255};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.set_pixel(
          x, y, rgb32(ends[rng.below(6)], uint8_t(128 + rng.below(5) - 2), ends[rng.below(6)]));
  return image;
}

TEST(DpcmNearLossless, RunsNeverWrapAChannel) {
  // The pixel 0x01FE00 in a run predicted at green 253 would come back with blue 255, and
  // 0xFFFCFF with red 0.
  Image image = filled(8, 4, 0xFDFDFD);
  image.set_pixel(2, 0, 0x01FE00);
  image.set_pixel(5, 1, 0xFFFCFF);
  const Image previous = filled(8, 4, 0x323232);
  // Runs through a whole stream with the flat previous frame, not only the tile coder.
  const RoundTrip rt = round_trip(kNearLossless, image, &previous);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  expect_near(image, rt.decoded.image, 2, 4);
  // Six seeds on an odd 97 x 31 size against a flat grey previous frame.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Image noisy = extremes(97, 31, seed);
    const Image grey = filled(97, 31, 0x808080);
    const RoundTrip r = round_trip(kNearLossless, noisy, &grey);
    ASSERT_EQ(r.decoded.result, QUARLIN_OK);
    // A nonzero error shows that runs actually absorbed inexact residuals; an exact coding would
    // pass the bound trivially.
    EXPECT_GT(r.difference.max_channel_error, 0) << "no run took a deviation";
    expect_near(noisy, r.decoded.image, 2, 4);
  }
}

TEST(DpcmNearLossless, StaysWithinTheBoundOnEveryContent) {
  // Every content kind at sizes that include a 4 x 4 tile, odd widths and a tall, narrow 3 x 40
  // tile.
  for (Content content : all_contents())
    for (const auto& [w, h] :
         {std::pair{4, 4}, std::pair{17, 5}, std::pair{129, 65}, std::pair{3, 40}}) {
      const Image image = make_image(content, w, h, 32, 12, 8);
      Image previous = make_image(content, w, h, 32, 13, 8);
      const RoundTrip rt = round_trip(kNearLossless, image, &previous);
      ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
      expect_near(image, rt.decoded.image, 2, 4);
      // The coder itself, on the tile.
      const Bytes payload = encode_payload(kNearLossless, image, &previous);
      const auto back = decode_tile(kNearLossless, 32, payload, w, h, previous.bytes.data(),
                                    previous.bytes_per_line);
      ASSERT_EQ(back.result, QUARLIN_OK);
      expect_near(image, Image::from_packed(back.bytes.data(), w, h, 32), 2, 4);
    }
}

TEST(DpcmNearLossless, GreyStaysGrey) {
  const Image image = make_image(Content::medical, 120, 80, 32, 4);
  const Image previous = make_image(Content::medical, 120, 80, 32, 5);
  const RoundTrip rt = round_trip(kNearLossless, image, &previous);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      ASSERT_EQ(rt.decoded.image.pixel(x, y) % 0x010101, 0u) << x << "," << y;
}

// ---- "NoAlphachannel" ----

TEST(NoAlphachannel, ThreeBytesPerPixelRedFirst) {
  // Both alpha values are dropped: FF on the first pixel and 00 on the second.
  const Bytes in = pixel_bytes32({0xFF112233, 0x00445566});
  // The stride of 8 is two pixels of 4 bytes.
  const auto out = encode_tile(kNoAlphachannel, 32, in.data(), 2, 1, 8);
  ASSERT_EQ(out.result, QUARLIN_OK);
  EXPECT_EQ(out.bytes, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  // Decoding rebuilds 4-byte pixels with the alpha byte set to zero.
  EXPECT_EQ(pixels32(decode_tile(kNoAlphachannel, 32, out.bytes, 2, 1).bytes),
            (std::vector<uint32_t>{0x00112233, 0x00445566}));
  // A last argument of 5 is one short of the six output bytes.
  EXPECT_EQ(encode_tile(kNoAlphachannel, 32, in.data(), 2, 1, 8, nullptr, 0, 5).result,
            QUARLIN_DESTINATION_TOO_SMALL);
}

// ---- rejected streams ----

struct Rejected {
  // Used as the test name suffix, so it must be a valid gtest identifier.
  const char* name;
  uint32_t codec;
  int width, height;
  Bytes payload;
  int result;
};

Bytes dpcm_stream(Bytes header, const BitString& body) { return concat(header, body.bytes()); }

class DpcmRejects : public testing::TestWithParam<Rejected> {};

TEST_P(DpcmRejects, WithTheExpectedResult) {
  const Rejected& c = GetParam();
  // A previous frame is built for every case but only passed for the difference codecs. The stride
  // is still passed with the null pointer.
  const Image previous = filled(c.width, c.height, 0x202020);
  const bool difference = c.codec != kDpcm;
  EXPECT_EQ(decode_tile(c.codec, 32, c.payload, c.width, c.height,
                        difference ? previous.bytes.data() : nullptr, previous.bytes_per_line)
                .result,
            c.result);
}

Bytes identity_table() {
  Bytes t(256);
  for (int v = 0; v < 256; ++v) t[v] = uint8_t(v);
  return t;
}

// A residual opens each run. A run of 5 overruns a 4-wide row and a run of 0 is refused, while 30
// zeros go past the 26 allowed before a residual escape. Header byte 0 must be 1, the escape width
// must be 1 to 16 and the left Rice parameter at most 16. A cut code or a missing escape byte
// gives QUARLIN_INPUT_ENDED instead of QUARLIN_ILLEGAL_DATA.
INSTANTIATE_TEST_SUITE_P(
    Streams, DpcmRejects,
    testing::Values(
        Rejected{"RunPastTheRow", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 9}, BitString().residual(0, 4).golomb(5, 3, 16, 4)),
                 QUARLIN_ILLEGAL_DATA},
        Rejected{"RunOfZero", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 9}, BitString().residual(0, 4).golomb(0, 3, 16, 4)),
                 QUARLIN_ILLEGAL_DATA},
        Rejected{"ZerosBeyondTheEscape", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 9}, BitString().unary(30).bits(0, 32)),
                 QUARLIN_ILLEGAL_DATA},
        Rejected{"UnknownLayout", kDpcm, 4, 4,
                 dpcm_stream({2, 4, 2, 0, 9}, BitString().residual(0, 4)), QUARLIN_ILLEGAL_DATA},
        Rejected{"NoEscapeWidth", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 0}, BitString().residual(0, 4)), QUARLIN_ILLEGAL_DATA},
        Rejected{"EscapeWiderThan16", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 17}, BitString().residual(0, 4)), QUARLIN_ILLEGAL_DATA},
        Rejected{"LeftRiceBeyond16", kDpcm, 4, 4,
                 dpcm_stream({1, 17, 1, 0, 9}, BitString().residual(0, 4)), QUARLIN_ILLEGAL_DATA},
        Rejected{"EndsInsideACode", kDpcm, 4, 4,
                 dpcm_stream({1, 4, 2, 0, 9}, BitString().residual(0, 4).bits(0, 11)),
                 QUARLIN_INPUT_ENDED},
        Rejected{"EndsBeforeTheBody", kDpcm, 4, 4, {1, 4, 2, 0}, QUARLIN_INPUT_ENDED},
        Rejected{"DifferenceEndsInTheTable", kDpcmDifference, 4, 4,
                 concat({1, 3, 0, 0}, Bytes(100, 0)), QUARLIN_INPUT_ENDED},
        Rejected{"DifferenceRunPastTheRow", kDpcmDifference, 4, 4,
                 concat(concat({1, 3, 0, 0}, identity_table()),
                        concat({9}, BitString().residual(0, 0).golomb(6, 3, 16, 4).bytes())),
                 QUARLIN_ILLEGAL_DATA},
        Rejected{"NearLosslessRunPastTheRow", kNearLossless, 4, 4,
                 concat(concat({1, 3, 0, 2}, identity_table()),
                        concat({9}, BitString().residual(1, 0).golomb(5, 3, 16, 4).bytes())),
                 QUARLIN_ILLEGAL_DATA}),
    [](const testing::TestParamInfo<Rejected>& info) { return std::string(info.param.name); });

TEST(DpcmDamage, EveryDecoderContainsDamagedPayloads) {
  const Image image = make_image(Content::screen, 37, 23, 32, 6);
  const Image previous = make_image(Content::screen, 37, 23, 32, 7);
  for (uint32_t codec : {kDpcm, kDpcmDifference, kNearLossless, kNoAlphachannel}) {
    // Only these two codecs are given a previous frame.
    const bool difference = codec == kDpcmDifference || codec == kNearLossless;
    const Bytes payload = encode_payload(codec, image, difference ? &previous : nullptr);
    // These three results are the only ones passed as acceptable for a damaged payload.
    coder_harness::expect_damage_is_contained(
        codec, 32, payload, 37, 23, difference ? previous.bytes.data() : nullptr,
        previous.bytes_per_line, {QUARLIN_OK, QUARLIN_ILLEGAL_DATA, QUARLIN_INPUT_ENDED});
  }
}

// The decoder leaves the source at the first byte after its tile, so that the tiles of a
// stream cut into several follow one another.
TEST(Dpcm, TilesFollowOneAnotherInOnePayload) {
  const Image image = make_image(Content::medical, 40, 24, 32, 3);
  // Tiles of 16 x 16, each encoded on its own, in one payload.
  StreamWriter stream;
  // A v2 header with tiles of 16.
  stream.header_v2(kDpcm, image.width, image.height, 32).tile(16);
  Bytes payload;
  for (int top = 0; top < image.height; top += 16)
    for (int left = 0; left < image.width; left += 16) {
      // Edge tiles are narrower: 40 splits into 16 + 16 + 8 and 24 into 16 + 8.
      const int w = std::min(16, image.width - left), h = std::min(16, image.height - top);
      // Four bytes per pixel at 32 bpp. The full image stride makes the tile read a sub-rectangle
      // in place.
      const auto tile =
          encode_tile(kDpcm, 32, image.row(top) + 4 * left, w, h, image.bytes_per_line);
      ASSERT_EQ(tile.result, QUARLIN_OK);
      // Tiles are joined in raster order with no separators, so each decode must end exactly where
      // the next tile begins.
      payload.insert(payload.end(), tile.bytes.begin(), tile.bytes.end());
    }
  stream.chunk(payload).end_marker();
  const Decoded decoded = quarlin_test::decode(stream.data());
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_EQ(decoded.image.packed(), image.packed());
}

}  // namespace
