// The entropy back-ends (LZO, bzip2, Huffman): every codec's stream survives each of them
// exactly; the Huffman block format is read as laid out (code-length packing, canonical codes);
// damaged blocks end the decode with a result code, never outside a buffer.
#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "codec/coder_harness.h"
#include "quarlin_internal.h"

namespace {

using namespace quarlin_test;

constexpr uint32_t kLzo = 0x10000000;
constexpr uint32_t kBzip2 = 0x20000000;
constexpr uint32_t kHuffman = 0x40000000;

struct Backend {
  const char* name;
  uint32_t field;
};
const Backend kBackends[] = {{"Lzo", kLzo}, {"Bzip2", kBzip2}, {"Huffman", kHuffman}};

struct Codec {
  const char* name;
  uint32_t id;
  int bpp;
  bool difference;
  bool lossy;
};
const Codec kCodecs[] = {
    {"Raw", 0x0, 32, false, false},
    {"Raw16", 0x0, 16, false, false},
    {"Packbits16", 0x4, 16, false, false},
    {"Packbits2", 0x20000, 32, false, false},
    {"Dpcm", 0x10, 32, false, false},
    {"Loco", 0x80, 32, false, false},
    {"LocoDifference", 0x400, 32, true, false},
    {"Packbits2Difference", 0x1000, 32, true, false},
    {"Colorcell", 0x1, 32, false, true},
    {"JpegQuality60", 0x2000, 32, false, true},
    {"JpegGreyscale", 0x10000, 32, false, true},
};

// Every block of a stream with entropy back-end: its bytes, in order; empty when the stream
// cannot be parsed.
std::vector<std::vector<uint8_t>> blocks_of(const std::vector<uint8_t>& stream) {
  quarlin_header h{};
  const int length = quarlin_parse_header(stream.data(), stream.size(), &h);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t pos = size_t(length) + 2; length && pos + 4 <= stream.size();) {
    const int32_t n = int32_t(uint32_t(stream[pos]) | uint32_t(stream[pos + 1]) << 8 |
                              uint32_t(stream[pos + 2]) << 16 | uint32_t(stream[pos + 3]) << 24);
    pos += 4;
    if (n == -1) return blocks;
    if (n <= 0 || stream.size() - pos < size_t(n)) break;
    blocks.emplace_back(stream.begin() + long(pos), stream.begin() + long(pos + size_t(n)));
    pos += size_t(n);
  }
  return {};
}

Image previous_of(const Image& image) {
  Image previous = image;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width / 2; ++x)
      previous.set_pixel(x, y, image.pixel(x, y) ^ 0x010203);
  return previous;
}

using RoundCase = std::tuple<Backend, Codec, Content>;
class EntropyRoundTrip : public testing::TestWithParam<RoundCase> {};

// Lossless codecs give back the image; lossy ones exactly what they give without back-end.
TEST_P(EntropyRoundTrip, LeavesTheCodecStreamUnchanged) {
  const auto& [backend, codec, content] = GetParam();
  const Image image = make_image(content, 75, 53, codec.bpp, 3, 8);
  const Image previous = previous_of(image);
  const Image* prev = codec.difference ? &previous : nullptr;

  const Encoded plain = encode(codec.id, image, prev);
  const Encoded packed = encode(codec.id | backend.field, image, prev);
  ASSERT_EQ(plain.result, QUARLIN_OK);
  ASSERT_EQ(packed.result, QUARLIN_OK);
  EXPECT_FALSE(blocks_of(packed.stream).empty());
  const Decoded expected = decode(plain.stream, prev);
  const Decoded got = decode(packed.stream, prev);
  ASSERT_EQ(got.result, QUARLIN_OK);
  EXPECT_EQ(got.unread, 0u);
  EXPECT_EQ(got.image.packed(), expected.image.packed());
  if (!codec.lossy) {
    EXPECT_TRUE(compare(got.image, image).identical);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EntropyRoundTrip,
                         testing::Combine(testing::ValuesIn(kBackends), testing::ValuesIn(kCodecs),
                                          testing::Values(Content::screen, Content::medical,
                                                          Content::random)),
                         [](const testing::TestParamInfo<RoundCase>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name + "_" +
                                  content_name(std::get<2>(info.param));
                         });

class EveryBackend : public testing::TestWithParam<Backend> {};

// A flat image compresses far beyond 12 : 1, so the source must grow its output buffer.
TEST_P(EveryBackend, BlocksThatExpandBeyondTwelveTimes) {
  Image image(400, 300, 32);
  const RoundTrip rt = round_trip(GetParam().field, image);
  ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_TRUE(rt.difference.identical);
  const auto blocks = blocks_of(rt.encoded.stream);
  ASSERT_FALSE(blocks.empty());
  // Huffman needs one bit per byte at least, which the first 12-fold room always holds.
  if (GetParam().field != kHuffman) {
    EXPECT_GT(image.packed_size(), 12 * blocks.front().size());
  }
}

// A payload that ends inside its last block, and one cut in the middle.
TEST_P(EveryBackend, TruncatedPayloadsEndWithInputEnded) {
  const Image image = make_image(Content::screen, 120, 90, 32, 4);
  const Encoded encoded = encode(0x80 | GetParam().field, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  std::vector<uint8_t> cut = encoded.stream;
  cut.resize(cut.size() - 4 - 3);  // the end marker and the last three bytes of the last block
  EXPECT_EQ(decode(cut).result, QUARLIN_INPUT_ENDED);
  cut.resize(cut.size() / 2);
  EXPECT_EQ(decode(cut).result, QUARLIN_INPUT_ENDED);
}

// Damaged blocks: the decode ends with a result code (14 when the back-end refuses a block,
// others when a damaged block still decompresses into a codec stream that does not fit).
TEST_P(EveryBackend, DamagedBlocksAreContained) {
  const Image image = make_image(Content::medical, 64, 48, 32, 6);
  const Encoded encoded = encode(0x80 | GetParam().field, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  std::mt19937 rng(42);
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> damaged = encoded.stream;
    const size_t first = 32 + 2 + 4;  // first byte of the first block
    const size_t span = damaged.size() - 4 - first;
    for (int k = 0; k < 1 + round % 4; ++k)
      damaged[first + rng() % span] ^= uint8_t(1 + rng() % 255);
    const int result = decode(damaged).result;
    EXPECT_TRUE(result == QUARLIN_OK || result == QUARLIN_ILLEGAL_DATA ||
                result == QUARLIN_INPUT_ENDED || result == QUARLIN_ENTROPY_FAILED ||
                result == QUARLIN_OUT_OF_MEMORY)
        << "round " << round << " gave " << result;
    refused += result == QUARLIN_ENTROPY_FAILED;
  }
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, EveryBackend, testing::ValuesIn(kBackends),
                         [](const testing::TestParamInfo<Backend>& info) {
                           return std::string(info.param.name);
                         });

// ---- Huffman block format ----

const quarlin::entropy_backend& huffman() { return *quarlin::huffman_backend(); }

// A back-end's hooks called directly, with a context of their own as the entropy sink's.
struct BackendState {
  const quarlin::entropy_backend& backend;
  void* state = nullptr;
  coder_harness::context_ptr ctx = coder_harness::new_context();
  explicit BackendState(const quarlin::entropy_backend& b) : backend(b) {}
  ~BackendState() { backend.release(state); }
  int compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t capacity) {
    out.assign(size_t(capacity), 0);
    int32_t length = capacity;
    const int rc = backend.compress(ctx.get(), &state, nullptr, in.data(), int32_t(in.size()),
                                    out.data(), &length, 0);
    out.resize(rc == 0 ? size_t(length) : 0);
    return rc;
  }
  int decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t capacity) {
    out.assign(size_t(capacity), 0);
    int32_t length = capacity;
    const int rc = backend.decompress(&state, in.data(), int32_t(in.size()), out.data(), &length);
    out.resize(rc == 0 ? size_t(length) : 0);
    return rc;
  }
};

// The code-length table as the format defines its reading; returns the 256 lengths (empty when
// the table is cut short) and the bytes it took.
std::vector<int> read_length_table(const std::vector<uint8_t>& block, size_t* table_bytes) {
  size_t nibble = 8;  // after the 4-byte length field
  auto next = [&](int& v) {
    if (nibble / 2 >= block.size()) return false;
    v = nibble % 2 == 0 ? block[nibble / 2] >> 4 : block[nibble / 2] & 15;
    ++nibble;
    return true;
  };
  int base = 0;
  auto number = [&](int& v) {
    int n;
    if (!next(n)) return false;
    if (n <= 12) return v = base + n, true;
    base = (n - 13) * 13;
    if (!next(n)) return false;
    return v = base + n, true;
  };
  std::vector<int> lengths;
  int previous = 0, equal = 0;
  while (lengths.size() < 256) {
    int v;
    if (!number(v)) return {};
    lengths.push_back(v);
    equal = v == previous ? equal + 1 : 0;
    previous = v;
    if (equal == 2) {
      int k;
      if (!number(k)) return {};
      while (k-- > 0 && lengths.size() < 256) lengths.push_back(v);
      equal = 0;
    }
  }
  *table_bytes = (nibble - 8 + 1) / 2;
  return lengths;
}

TEST(HuffmanBlock, ThreeBytesExample) {
  BackendState h(huffman());
  std::vector<uint8_t> block;
  ASSERT_EQ(h.compress({0x61, 0x61, 0x62}, block, 1024), QUARLIN_OK);
  ASSERT_GE(block.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 4),
            (std::vector<uint8_t>{3, 0, 0, 0}));
  size_t table = 0;
  const std::vector<int> lengths = read_length_table(block, &table);
  ASSERT_EQ(lengths.size(), 256u);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lengths[v], v == 0x61 || v == 0x62 ? 1 : 0) << v;
  // One byte of code bits: 0x61 is "1", 0x62 is "0" (the larger value takes the smaller code).
  EXPECT_EQ(block.size(), 4 + table + 1);
  EXPECT_EQ(block.back(), 0xC0);
  std::vector<uint8_t> back;
  ASSERT_EQ(h.decompress(block, back, int32_t(8 * block.size())), QUARLIN_OK);
  EXPECT_EQ(back, (std::vector<uint8_t>{0x61, 0x61, 0x62}));
}

// Packs 4-bit tokens, high nibble first.
std::vector<uint8_t> nibbles(const std::vector<int>& tokens) {
  std::vector<uint8_t> bytes((tokens.size() + 1) / 2, 0);
  for (size_t i = 0; i < tokens.size(); ++i) bytes[i / 2] |= uint8_t(tokens[i] << (i % 2 ? 0 : 4));
  return bytes;
}

// Packs a string of '0' and '1', most significant bit first, zero padded.
std::vector<uint8_t> code_bits(const std::string& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
  return bytes;
}

std::vector<uint8_t> huffman_block(uint32_t length, const std::vector<int>& table_tokens,
                                   const std::string& bits) {
  std::vector<uint8_t> block{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                             uint8_t(length >> 24)};
  const auto table = nibbles(table_tokens);
  const auto code = code_bits(bits);
  block.insert(block.end(), table.begin(), table.end());
  block.insert(block.end(), code.begin(), code.end());
  return block;
}

// All 256 lengths 8. After each count the reader starts counting equal lengths afresh, so the
// run is 8 8 8 +11, then 8 8 +12 seventeen times, 8 8 +0, and 8 8 once more: these are the
// 255th and 256th lengths, the third equal one in a row, so a count (0) still follows. That
// count's nibble makes the table 31 bytes instead of 30. Canonical codes then give value v the
// code 255 - v.
TEST(HuffmanBlock, CountTokenAfterTheLastLength) {
  std::vector<int> t{8, 8, 8, 11};
  for (int i = 0; i < 17; ++i) t.insert(t.end(), {8, 8, 12});
  t.insert(t.end(), {8, 8, 0, 8, 8, 0});
  ASSERT_EQ(t.size(), 61u);
  const std::vector<uint8_t> block = huffman_block(3, t,
                                                   "00000000"
                                                   "11111110"
                                                   "00000011");
  BackendState h(huffman());
  std::vector<uint8_t> out;
  ASSERT_EQ(h.decompress(block, out, int32_t(8 * block.size())), QUARLIN_OK);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 1, 252}));
}

// Lengths 1 to 31 for values 0 to 30 and 32 for values 31 and 32 (escapes into bases 13 and 26);
// value v < 31 has the code of v zero bits and a one, value 31 of 31 zeros and a one, value 32
// of 32 zeros.
TEST(HuffmanBlock, LongCodesAndEscapes) {
  std::vector<int> t;
  for (int v = 1; v <= 12; ++v) t.push_back(v);
  t.insert(t.end(), {14, 0});
  for (int v = 14; v <= 25; ++v) t.push_back(v - 13);
  t.insert(t.end(), {15, 0});
  for (int v = 27; v <= 32; ++v) t.push_back(v - 26);
  t.push_back(6);  // the second 32
  // 223 zero lengths: 0 0 0 +32 (escape to base 0 first), then 0 0 +32 five times, then 0 0 +16.
  t.insert(t.end(), {13, 0, 0, 0, 15, 6});
  for (int i = 0; i < 5; ++i) t.insert(t.end(), {13, 0, 0, 15, 6});
  t.insert(t.end(), {13, 0, 0, 14, 3});
  const std::vector<int> values{0, 5, 32, 31, 12, 26, 1};
  std::string bits;
  for (int v : values) bits += v == 32 ? std::string(32, '0') : std::string(size_t(v), '0') + "1";
  const std::vector<uint8_t> block = huffman_block(uint32_t(values.size()), t, bits);
  size_t table = 0;
  const std::vector<int> lengths = read_length_table(block, &table);
  ASSERT_EQ(lengths.size(), 256u);
  EXPECT_EQ(lengths[31], 32);
  EXPECT_EQ(lengths[33], 0);
  BackendState h(huffman());
  std::vector<uint8_t> out;
  ASSERT_EQ(h.decompress(block, out, int32_t(8 * block.size())), QUARLIN_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(values.begin(), values.end()));
}

// Tables for the refusals below, each exactly 256 lengths as the reader parses them.
std::vector<int> two_value_table(int a, int b) {  // a, b > 0
  std::vector<int> t{a, b, 0, 0, 0, 15, 6};
  for (int i = 0; i < 6; ++i) t.insert(t.end(), {13, 0, 0, 15, 6});
  t.insert(t.end(), {13, 0, 0, 14, 0});
  return t;
}

std::vector<int> one_value_table() {  // value 0 of length 1
  std::vector<int> t{1, 0, 0, 0, 15, 6};
  for (int i = 0; i < 6; ++i) t.insert(t.end(), {13, 0, 0, 15, 6});
  t.insert(t.end(), {13, 0, 0, 14, 1});
  return t;
}

std::vector<int> empty_table() {
  std::vector<int> t{0, 0, 15, 6};
  for (int i = 0; i < 6; ++i) t.insert(t.end(), {13, 0, 0, 15, 6});
  t.insert(t.end(), {13, 0, 0, 14, 3});
  return t;
}

std::vector<int> three_ones_table() {  // more codes of length 1 than one bit holds
  std::vector<int> t{1, 1, 1, 0, 0, 0, 0, 15, 6};
  for (int i = 0; i < 6; ++i) t.insert(t.end(), {13, 0, 0, 15, 6});
  t.insert(t.end(), {13, 0, 0, 14, 4});
  return t;
}

TEST(HuffmanBlock, BadBlocksAreRefused) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> block;
  };
  const std::vector<Bad> cases{
      {"length of 33", huffman_block(1, {15, 7}, "0")},
      {"table cut short", huffman_block(1, {1, 1}, "")},
      {"only the length field", {1, 0, 0, 0}},
      {"codes of lengths 1 and 2 collide", huffman_block(1, two_value_table(1, 2), "0")},
      {"three codes of length 1", huffman_block(1, three_ones_table(), "0")},
      {"too few code bits", huffman_block(40, two_value_table(1, 1), "0101")},
      {"length beyond 8 times the block", huffman_block(1000, two_value_table(1, 1), "01")},
      {"no code at all", huffman_block(1, empty_table(), "0")},
      {"code outside a one-value table", huffman_block(2, one_value_table(), "01")},
  };
  for (const Bad& bad : cases) {
    BackendState h(huffman());
    std::vector<uint8_t> out;
    const int rc = h.decompress(bad.block, out, int32_t(8 * bad.block.size()));
    EXPECT_EQ(rc, QUARLIN_GENERAL_ERROR) << bad.name;
  }
  // The same tables, well used, decode.
  BackendState h(huffman());
  std::vector<uint8_t> out;
  ASSERT_EQ(h.decompress(huffman_block(4, two_value_table(1, 1), "0110"), out, 1000), QUARLIN_OK);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 1}));
  ASSERT_EQ(h.decompress(huffman_block(3, one_value_table(), "000"), out, 1000), QUARLIN_OK);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(HuffmanBlock, OutputSmallerThanEightTimesTheBlockIsTooSmall) {
  BackendState h(huffman());
  std::vector<uint8_t> block;
  ASSERT_EQ(h.compress(std::vector<uint8_t>(100, 7), block, 1024), QUARLIN_OK);
  std::vector<uint8_t> out;
  EXPECT_EQ(h.decompress(block, out, int32_t(8 * block.size()) - 1), QUARLIN_DESTINATION_TOO_SMALL);
  const std::vector<uint8_t> junk(50, 0xFF);
  EXPECT_EQ(h.decompress(junk, out, 399), QUARLIN_DESTINATION_TOO_SMALL);
}

// Blocks of many shapes: one value, two, all 256, skewed, and frequencies that would make a
// Huffman code deeper than 32 bits (they grow like Fibonacci numbers) and must be limited.
TEST(HuffmanBlock, CompressThenDecompressKeepsEveryBlock) {
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back(std::vector<uint8_t>(1, 42));
  inputs.push_back(std::vector<uint8_t>(5000, 0));
  inputs.push_back({1, 2, 1, 2, 2});
  std::vector<uint8_t> all;
  for (int i = 0; i < 256 * 20; ++i) all.push_back(uint8_t(i * 7));
  inputs.push_back(all);
  std::vector<uint8_t> skewed;
  Random rng(3);
  for (int i = 0; i < 20000; ++i)
    skewed.push_back(uint8_t(__builtin_ctz(rng.next() | 0x80000000u) * 9));
  inputs.push_back(skewed);
  std::vector<uint8_t> deep;
  uint64_t a = 1, b = 1;
  for (int v = 0; v < 35; ++v) {
    deep.insert(deep.end(), size_t(a), uint8_t(200 + v));
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  inputs.push_back(deep);
  for (const auto& input : inputs) {
    BackendState h(huffman());
    std::vector<uint8_t> block, back;
    ASSERT_EQ(h.compress(input, block, int32_t(input.size() * 5 / 4 + 1024)), QUARLIN_OK);
    size_t table = 0;
    const std::vector<int> lengths = read_length_table(block, &table);
    ASSERT_EQ(lengths.size(), 256u);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 32);
    ASSERT_EQ(h.decompress(block, back, int32_t(8 * block.size())), QUARLIN_OK) << input.size();
    EXPECT_EQ(back, input);
  }
}

TEST(HuffmanBlock, CompressWithoutRoomSaysSo) {
  BackendState h(huffman());
  std::vector<uint8_t> block;
  std::vector<uint8_t> input(1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 37);
  EXPECT_EQ(h.compress(input, block, 100), QUARLIN_DESTINATION_TOO_SMALL);
  EXPECT_EQ(h.compress(input, block, 3), QUARLIN_DESTINATION_TOO_SMALL);
  EXPECT_EQ(h.compress({}, block, 0), QUARLIN_OK);
  EXPECT_TRUE(block.empty());
}

TEST(HuffmanBlock, CorruptTableInAStreamFailsTheDecode) {
  const Image image = make_image(Content::screen, 40, 30, 32, 2);
  const Encoded encoded = encode(0x4 | kHuffman, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  std::vector<uint8_t> damaged = encoded.stream;
  damaged[32 + 2 + 4 + 4] = 0xF7;  // first table byte: an escape to base 26 and the length 33
  CapturedReports reports;
  EXPECT_EQ(decode(damaged).result, QUARLIN_ENTROPY_FAILED);
  EXPECT_TRUE(reports.contains("error: Error <"));
}

// ---- LZO ----

const quarlin::entropy_backend& lzo() { return *quarlin::lzo_backend(); }

TEST(LzoBlock, NeedsRoomForTheWorstCase) {
  BackendState l(lzo());
  std::vector<uint8_t> input(4096, 1), block;
  EXPECT_EQ(l.compress(input, block, 4096 + (4096 >> 10) * 16 - 1), QUARLIN_OUT_OF_MEMORY);
  EXPECT_EQ(l.compress(input, block, 4096 + 4096 / 16 + 67), QUARLIN_OK);
}

TEST(LzoBlock, IsPlainLzo1xData) {
  std::vector<uint8_t> input(32);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = uint8_t("lzo block of 32 bytes, no frame"[i % 31]);
  BackendState l(lzo());
  std::vector<uint8_t> block;
  ASSERT_EQ(l.compress(input, block, 200), QUARLIN_OK);
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  std::vector<uint8_t> back(64);
  lzo_uint n = back.size();
  ASSERT_EQ(lzo1x_decompress_safe(block.data(), block.size(), back.data(), &n, nullptr), LZO_E_OK);
  back.resize(n);
  EXPECT_EQ(back, input);
}

TEST(LzoBlock, OutputTooSmallAsksForMoreAndDamageIsRefused) {
  BackendState l(lzo());
  std::vector<uint8_t> input(10000, 9), block, out;
  ASSERT_EQ(l.compress(input, block, 20000), QUARLIN_OK);
  EXPECT_EQ(l.decompress(block, out, 9999), QUARLIN_DESTINATION_TOO_SMALL);
  ASSERT_EQ(l.decompress(block, out, 10000), QUARLIN_OK);
  EXPECT_EQ(out, input);
  // Bytes after the block's end marker: more room would not help.
  std::vector<uint8_t> trailing = block;
  trailing.push_back(0);
  EXPECT_EQ(l.decompress(trailing, out, 1 << 20), QUARLIN_ILLEGAL_DATA);
  std::vector<uint8_t> cut(block.begin(), block.end() - 2);
  const int rc = l.decompress(cut, out, 1 << 20);
  EXPECT_NE(rc, QUARLIN_OK);
  EXPECT_NE(rc, QUARLIN_DESTINATION_TOO_SMALL);
}

// ---- bzip2 ----

// One bzip2 stream spread over several blocks: the codec's output crosses the library's block
// size of 100 000 bytes, so output appears before the payload ends.
TEST(Bzip2Payload, StreamSpreadOverBlocks) {
  const Image image = make_image(Content::random, 300, 250, 32, 5);
  const RoundTrip rt = round_trip(kBzip2, image);
  ASSERT_EQ(rt.encoded.result, QUARLIN_OK);
  const auto blocks = blocks_of(rt.encoded.stream);
  ASSERT_GT(blocks.size(), 1u);
  EXPECT_EQ(std::string(blocks.front().begin(), blocks.front().begin() + 3), "BZh");
  ASSERT_EQ(rt.decoded.result, QUARLIN_OK);
  EXPECT_TRUE(rt.difference.identical);
}

// The same bzip2 stream as `encoded` (one tile per image), cut into blocks of 7 bytes.
std::vector<uint8_t> in_tiny_blocks(const Encoded& encoded, uint32_t codec, const Image& image) {
  std::vector<uint8_t> bz;
  for (const auto& b : blocks_of(encoded.stream)) bz.insert(bz.end(), b.begin(), b.end());
  StreamWriter stream;
  stream.header_v2(codec, image.width, image.height, 32).tile(uint16_t(image.width));
  for (size_t at = 0; at < bz.size(); at += 7)
    stream.chunk(std::vector<uint8_t>(bz.begin() + long(at),
                                      bz.begin() + long(std::min(bz.size(), at + 7))));
  stream.end_marker();
  return stream.data();
}

// A small destination makes the output area fill often, cutting the stream anywhere.
TEST(Bzip2Payload, CutWhereverTheOutputAreaFills) {
  const Image image = make_image(Content::medical, 200, 150, 32, 5);
  const Encoded encoded = encode(kBzip2 | 0x80, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  const Decoded decoded = decode(in_tiny_blocks(encoded, kBzip2 | 0x80, image));
  ASSERT_EQ(decoded.result, QUARLIN_OK);
  EXPECT_TRUE(compare(decoded.image, image).identical);
}

// A payload abandoned half-way leaves no trace in the next decode on the same context, and the
// encoder starts a fresh stream after a payload it could not finish.
TEST(Bzip2Payload, NextPayloadAfterAnAbandonedOne) {
  const Image image = make_image(Content::random, 300, 250, 32, 8);
  quarlin_ctx* ctx = quarlin_new_context(0);
  EncodeOptions small;
  small.ctx = ctx;
  small.capacity = 60000;
  EXPECT_EQ(encode(kBzip2, image, nullptr, small).result, QUARLIN_DESTINATION_TOO_SMALL);
  EncodeOptions roomy;
  roomy.ctx = ctx;
  const Encoded good = encode(kBzip2, image, nullptr, roomy);
  ASSERT_EQ(good.result, QUARLIN_OK);

  std::vector<uint8_t> cut = good.stream;
  const auto blocks = blocks_of(good.stream);
  ASSERT_GT(blocks.size(), 1u);
  cut.resize(32 + 2 + 4 + blocks[0].size());
  cut.insert(cut.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  DecodeOptions with_ctx;
  with_ctx.ctx = ctx;
  // The next payload's first block is too short to be recognised as a stream's start.
  for (const std::vector<uint8_t>& next : {good.stream, in_tiny_blocks(good, kBzip2, image)}) {
    EXPECT_EQ(decode(cut, nullptr, with_ctx).result, QUARLIN_INPUT_ENDED);
    const Decoded decoded = decode(next, nullptr, with_ctx);
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    EXPECT_TRUE(compare(decoded.image, image).identical);
  }
  quarlin_free_context(ctx);
}

TEST(Bzip2Payload, BlockThatStartsNoStreamIsRefused) {
  const Image image = make_image(Content::screen, 64, 64, 32, 1);
  const Encoded encoded = encode(kBzip2, image);
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  std::vector<uint8_t> bz;
  for (const auto& b : blocks_of(encoded.stream)) bz.insert(bz.end(), b.begin(), b.end());
  StreamWriter stream;
  stream.header_v2(kBzip2, 64, 64, 32)
      .tile(64)
      .chunk(std::vector<uint8_t>(bz.begin() + 10, bz.end()))
      .end_marker();
  EXPECT_EQ(decode(stream.data()).result, QUARLIN_ENTROPY_FAILED);
}

}  // namespace
