// Payloads through the entropy back-ends: the wrappers' block framing, growth of the decoding
// window, and streams whose blocks are cut, corrupt or too large.
#include <gtest/gtest.h>

#include "quarlin_internal.h"
#include "codec_support/streams.h"

using quarlin_test::Content;
using quarlin_test::decode;
using quarlin_test::DecodeOptions;
using quarlin_test::encode;
using quarlin_test::EncodeOptions;
using quarlin_test::Image;
using quarlin_test::make_image;
using quarlin_test::StreamWriter;

namespace {

// The entropy back-ends under test. A back-end not built into the library is skipped, except in
// the first test, which reports it as a failure.
const uint32_t entropies[] = {QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2, QUARLIN_ENTROPY_HUFFMAN};

// Both directions are required at 32 bpp, because every test here encodes and then decodes.
bool built(uint32_t entropy) {
  return quarlin_can_encode(entropy, 32) && quarlin_can_decode(entropy, 32);
}

// Blocks of an entropy payload: (offset of the length word, length), up to the end marker.
std::vector<std::pair<size_t, int32_t>> blocks_of(const std::vector<uint8_t>& stream) {
  std::vector<std::pair<size_t, int32_t>> blocks;
  // The walk starts at the fixed offset of the first length word. Each block is a little-endian
  // signed 32-bit length followed by that many bytes.
  size_t pos = 34;
  while (pos + 4 <= stream.size()) {
    const int32_t n = int32_t(uint32_t(stream[pos]) | uint32_t(stream[pos + 1]) << 8 |
                              uint32_t(stream[pos + 2]) << 16 | uint32_t(stream[pos + 3]) << 24);
    blocks.emplace_back(pos, n);
    // A negative length marks the end; the tests expect -1 there. A stream cut inside a length
    // word simply stops the loop.
    if (n < 0) break;
    pos += 4 + size_t(n);
  }
  return blocks;
}

TEST(DriverEntropyTest, RawThroughEveryBackEndRoundTrips) {
  for (uint32_t entropy : entropies) {
    if (!built(entropy)) {
      ADD_FAILURE() << quarlin_codec_name(entropy) << " not built";
      continue;
    }
    for (Content content : quarlin_test::all_contents())
      for (int bpp : {16, 32}) {
        SCOPED_TRACE(testing::Message() << quarlin_codec_name(entropy) << " "
                                        << quarlin_test::content_name(content) << " @" << bpp);
        // An odd 97 x 61 size at both 16 and 32 bpp.
        const Image image = make_image(content, 97, 61, bpp, 3, 8);
        const auto rt = quarlin_test::round_trip(entropy, image);
        ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
        ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
        EXPECT_TRUE(rt.difference.identical);
        // The high nibble of byte 11 carries the top four bits of the entropy identifier.
        EXPECT_EQ(rt.encoded.stream[11] >> 4, int(entropy >> 28));
        const auto blocks = blocks_of(rt.encoded.stream);
        ASSERT_FALSE(blocks.empty());
        // The end marker must be the last four bytes of the stream, and every block before it must
        // be nonempty.
        EXPECT_EQ(blocks.back().second, -1);
        EXPECT_EQ(blocks.back().first + 4, rt.encoded.stream.size());
        for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_GT(blocks[i].second, 0);
      }
  }
}

// A flat megabyte compresses far beyond twelve to one: the window doubles until the block fits.
TEST(DriverEntropyTest, BlocksExpandingBeyondTwelveTimesAreDecoded) {
  // The flat image is 512 * 512 * 4 = 1048576 bytes.
  Image flat(512, 512, 32);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) flat.set_pixel(x, y, 0x00405060);
  for (uint32_t entropy : entropies) {
    if (!built(entropy)) continue;
    SCOPED_TRACE(quarlin_codec_name(entropy));
    const auto encoded = encode(entropy, flat);
    ASSERT_EQ(encoded.result, QUARLIN_OK);
    const auto blocks = blocks_of(encoded.stream);
    int32_t largest = 0;
    for (const auto& b : blocks) largest = std::max(largest, b.second);
    // Huffman codes a byte in one bit at best; the others go far beyond the first window.
    if (entropy != QUARLIN_ENTROPY_HUFFMAN) {
      // Twelve times the largest block must stay below the raw size, which forces an expansion
      // past 12 to 1. Huffman is exempt because one bit per byte caps it at 8 to 1.
      EXPECT_LT(12 * int64_t(largest), 512 * 512 * 4);
    }
    const auto decoded = decode(encoded.stream);
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    EXPECT_EQ(decoded.image.packed(), flat.packed());
  }
}

TEST(DriverEntropyTest, ContextReusesItsWrappersAcrossBackEnds) {
  quarlin_ctx* encoder = quarlin_new_context(0);
  quarlin_ctx* decoder = quarlin_new_context(0);
  // Three rounds of growing widths (64, 114 and 164) through the same two contexts. The back-ends
  // include 0, which is plain raw coding and needs no build check.
  for (int round = 0; round < 3; ++round)
    for (uint32_t entropy :
         {0u, QUARLIN_ENTROPY_LZO, QUARLIN_ENTROPY_BZIP2, QUARLIN_ENTROPY_HUFFMAN}) {
      if (entropy && !built(entropy)) continue;
      SCOPED_TRACE(testing::Message() << round << " " << quarlin_codec_name(entropy));
      const Image image = make_image(Content::screen, 64 + round * 50, 48, 32, round + 1);
      // The encoder context goes in the last EncodeOptions field and the decoder context in
      // DecodeOptions.
      const auto encoded = encode(entropy, image, nullptr, EncodeOptions{0, 0, 0, 0, 0, encoder});
      ASSERT_EQ(encoded.result, QUARLIN_OK);
      const auto decoded = decode(encoded.stream, nullptr, DecodeOptions{SIZE_MAX, decoder});
      ASSERT_EQ(decoded.result, QUARLIN_OK);
      EXPECT_EQ(decoded.image.packed(), image.packed());
    }
  // Each context is freed once, after all rounds.
  quarlin_free_context(encoder);
  quarlin_free_context(decoder);
}

TEST(DriverEntropyTest, DestinationTooSmallForTheCompressedPayload) {
  const Image image = make_image(Content::random, 64, 64, 32);
  for (uint32_t entropy : entropies) {
    if (!built(entropy)) continue;
    SCOPED_TRACE(quarlin_codec_name(entropy));
    const auto full = encode(entropy, image);
    // Capacities from tiny to one byte short of the full stream; each one must fail.
    ASSERT_EQ(full.result, QUARLIN_OK);
    // The sink's blocks are half its capacity, so the exact size is not always enough; a
    // little more always is.
    for (size_t capacity : {size_t(10), size_t(40), size_t(1000), full.stream.size() - 1}) {
      SCOPED_TRACE(capacity);
      EXPECT_EQ(encode(entropy, image, nullptr, EncodeOptions{0, 0, 0, 0, capacity}).result,
                QUARLIN_DESTINATION_TOO_SMALL);
    }
  }
}

TEST(DriverEntropyTest, DamagedPayloads) {
  if (!built(QUARLIN_ENTROPY_LZO)) GTEST_SKIP() << "no LZO back-end";
  const Image image = make_image(Content::medical, 50, 40, 32);
  const auto good = encode(QUARLIN_ENTROPY_LZO, image).stream;
  const auto blocks = blocks_of(good);
  ASSERT_GE(blocks.size(), 2u);
  const size_t first_block = blocks[0].first;

  auto garbage = good;
  // Overwrites only the first block's body with an i * 37 pattern. The length word stays intact,
  // so the framing still parses and the decompression itself has to fail.
  for (size_t i = first_block + 4; i < first_block + 4 + size_t(blocks[0].second); ++i)
    garbage[i] = uint8_t(i * 37);
  // The only block declares one byte more than quarlin::max_entropy_block.
  auto oversized = StreamWriter()
                       .header_v2(QUARLIN_ENTROPY_LZO, 50, 40, 32)
                       .tile(50)
                       .i32(quarlin::max_entropy_block + 1)
                       .data();
  // Pads with 64 bytes so the stream does not simply end after the length word.
  oversized.resize(oversized.size() + 64);

  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    int result;
  } cases[] = {
      {"cut inside a block",
       std::vector<uint8_t>(good.begin(), good.begin() + long(first_block) + 20),
       QUARLIN_INPUT_ENDED},
      {"cut before the first block",
       std::vector<uint8_t>(good.begin(), good.begin() + long(first_block)), QUARLIN_INPUT_ENDED},
      {"block that does not decompress", garbage, QUARLIN_ENTROPY_FAILED},
      {"block beyond the ceiling", oversized, QUARLIN_OUT_OF_MEMORY},
      {"payload of no blocks",
       StreamWriter().header_v2(QUARLIN_ENTROPY_LZO, 50, 40, 32).tile(50).end_marker().data(),
       QUARLIN_INPUT_ENDED},
  };
  // A cut stream and a payload holding only the end marker both give QUARLIN_INPUT_ENDED. The
  // corrupt block gives QUARLIN_ENTROPY_FAILED and the oversized length gives
  // QUARLIN_OUT_OF_MEMORY.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.stream).result, c.result);
  }
}

}  // namespace
