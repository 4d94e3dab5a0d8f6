// What a caller needs to decode streams away from their connection: the scan that buffers a
// stream whole must take exactly the bytes the decoder takes from a source (or the session
// would lose step with the server), an image decoded on a context without cache enters the
// connection's cache exactly as a decode there would have entered it, and the codecs that
// need the connection's own context are named.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec_support/images.h"
#include "codec_support/streams.h"

namespace {

using namespace quarlin_test;

struct ContextFree {
  void operator()(quarlin_ctx* c) const { quarlin_free_context(c); }
};
using Context = std::unique_ptr<quarlin_ctx, ContextFree>;
struct SourceFree {
  void operator()(quarlin_source* s) const { quarlin_memory_source_free(s); }
};

// Bytes that follow a stream on the connection; a scan or decoder that takes any of them has
// read past the stream.
const std::vector<uint8_t> kNextMessage = {0x00, 0x00, 0x00, 0x07, 0xAB, 0xCD, 0xEF, 0x12};

// The bytes the scan takes off the front of `bytes`, piece by piece; -1 when it gives up.
int64_t Scanned(const std::vector<uint8_t>& bytes) {
  quarlin_stream_scan scan;
  uint64_t taken = 0;
  for (int64_t next = quarlin_scan_begin(&scan); next != 0;) {
    if (next < 0 || taken + uint64_t(next) > bytes.size()) return -1;
    const uint8_t* piece = bytes.data() + taken;
    taken += uint64_t(next);
    next = quarlin_scan_next(&scan, piece);
  }
  return int64_t(taken);
}

// The bytes a session takes off its connection for the stream: the decode, and after a
// refusal the rest of the payload, as the codec rectangle does.
int64_t Decoded(const std::vector<uint8_t>& bytes, quarlin_ctx* ctx, const Image* previous) {
  std::unique_ptr<quarlin_source, SourceFree> source(
      quarlin_memory_source_new(bytes.data(), bytes.size()));
  ctx->source = source.get();
  std::vector<uint8_t> output(1 << 20);
  int w = -1, h = -1, bpp = -1;
  const int result = quarlin_decode(ctx, previous ? previous->bytes.data() : nullptr,
                                    previous ? previous->width : 0, previous ? previous->height : 0,
                                    previous ? previous->bytes_per_line : 0, output.data(),
                                    output.size(), &w, &h, &bpp);
  if (result != QUARLIN_OK && bpp >= 0) {
    EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_OK);
  }
  const int64_t left = source->end - source->next_byte;
  ctx->source = nullptr;
  return int64_t(bytes.size()) - left;
}

std::vector<uint8_t> Followed(std::vector<uint8_t> stream) {
  stream.insert(stream.end(), kNextMessage.begin(), kNextMessage.end());
  return stream;
}

TEST(StreamScan, TakesExactlyTheBytesTheDecoderTakes) {
  const Image image = make_image(Content::medical, 96, 80, 32, 7);
  const Image other = make_image(Content::medical, 96, 80, 32, 8);
  const EncodeOptions cached{0x1234, 0x5678};
  Context holder(quarlin_new_context(64 << 20));
  // Puts the image in the holder's cache, as an earlier decode would have.
  ASSERT_EQ(Decoded(encode(0x80, image, nullptr, cached).stream, holder.get(), nullptr),
            int64_t(encode(0x80, image, nullptr, cached).stream.size()));
  StreamWriter chunked;
  chunked.header_v2(0, 4, 3, 32).tile(2);
  for (int i = 0; i < 6; ++i) chunked.chunk(std::vector<uint8_t>(8, uint8_t(i))).chunk({});
  chunked.end_marker();
  StreamWriter version1;
  version1.header_v1(0, 0, 32, 2, 2).tile(2).chunk(std::vector<uint8_t>(16, 9)).end_marker();
  StreamWriter reference;
  reference.header_v2(QUARLIN_CODEC_CACHED, 96, 80, 32, 0x1234, 0x5678, 0, 0, 0);
  StreamWriter missing;
  missing.header_v2(QUARLIN_CODEC_CACHED, 96, 80, 32, 0x99, 0x98, 0, 0, 0);
  StreamWriter nameOnly;  // "Packbits difference" has a name but no coder: read through
  nameOnly.header_v2(0x200, 4, 4, 32).tile(4).chunk(std::vector<uint8_t>(20, 1)).end_marker();

  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    const Image* previous;
  };
  const Case cases[] = {
      {"Raw", encode(0x0, image).stream, nullptr},
      {"LOCO", encode(0x80, image).stream, nullptr},
      {"Packbits + huffman", encode(0x40000004, image).stream, nullptr},
      {"Packbits2 + lzo", encode(0x10020000, image).stream, nullptr},
      {"Packbits2 + bzip2", encode(0x20020000, image).stream, nullptr},
      {"JPEG quality 60", encode(0x2000, image).stream, nullptr},
      {"LOCO difference", encode(0x400, image, &other).stream, &other},
      {"difference without its previous frame", encode(0x400, image, &other).stream, nullptr},
      {"small tiles, empty chunks", chunked.data(), nullptr},
      {"version 1 header", version1.data(), nullptr},
      {"cache reference", reference.data(), nullptr},
      {"cache reference to an image not held", missing.data(), nullptr},
      {"codec without a decoder", nameOnly.data(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> wire = Followed(c.stream);
    EXPECT_EQ(Scanned(wire), int64_t(c.stream.size()));
    EXPECT_EQ(Decoded(wire, holder.get(), c.previous), int64_t(c.stream.size()));
  }
}

TEST(StreamScan, GivesUpWhereNothingTellsWhereTheStreamEnds) {
  StreamWriter badMagic;
  badMagic.bytes({'Q', 'R', 'L', '3'}).u32(2).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  StreamWriter badVersion;
  badVersion.header_v2(0, 4, 4, 32, 0, 0, 0, 0, 1, 3).tile(4).end_marker();
  StreamWriter badLength;
  badLength.header_v2(0, 4, 4, 32).tile(4).chunk(std::vector<uint8_t>(8, 1)).i32(-2);
  for (const StreamWriter* w : {&badMagic, &badVersion, &badLength})
    EXPECT_EQ(Scanned(Followed(w->data())), -1);

  // The header is there to read once the scan has passed it.
  quarlin_stream_scan scan;
  const std::vector<uint8_t> stream = encode(0x4, make_image(Content::gradient, 9, 5, 32)).stream;
  EXPECT_EQ(quarlin_scan_begin(&scan), 4);
  EXPECT_EQ(quarlin_scan_next(&scan, stream.data()), QUARLIN_HEADER_V2_SIZE - 4);
  EXPECT_GT(quarlin_scan_next(&scan, stream.data() + 4), 0);
  EXPECT_EQ(scan.header.codec, 0x4u);
  EXPECT_EQ(scan.header.width, 9u);
  EXPECT_EQ(scan.header.height, 5u);
}

// The cache of a context after decoding `stream` there, against the cache of one that was
// given the image decoded elsewhere.
TEST(CacheEnter, EntersWhatADecodeWouldHaveEntered) {
  const Image large = make_image(Content::medical, 80, 70, 32, 3);
  const Image narrow = make_image(Content::medical, 64, 70, 32, 3);
  struct Case {
    const char* name;
    uint32_t codec;
    const Image* image;
    uint32_t tag, checksum;
    bool entered;
  };
  const Case cases[] = {
      {"lossless, large, tagged", 0x80, &large, 11, 12, true},
      {"lossless with entropy", 0x10020000, &large, 13, 14, true},
      {"lossy", 0x1, &large, 15, 16, false},
      {"64 pixels wide", 0x80, &narrow, 17, 18, false},
      {"no tag", 0x80, &large, 0, 19, false},
      {"no checksum", 0x80, &large, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream =
        encode(c.codec, *c.image, nullptr, EncodeOptions{c.tag, c.checksum, 5, 6}).stream;
    Context here(quarlin_new_context(64 << 20));
    const quarlin_test::Decoded direct =
        decode(stream, nullptr, DecodeOptions{SIZE_MAX, here.get()});
    ASSERT_EQ(direct.result, QUARLIN_OK);

    Context worker(quarlin_new_context(0)), connection(quarlin_new_context(64 << 20));
    const quarlin_test::Decoded elsewhere =
        decode(stream, nullptr, DecodeOptions{SIZE_MAX, worker.get()});
    ASSERT_EQ(elsewhere.result, QUARLIN_OK);
    quarlin_header header;
    ASSERT_EQ(quarlin_parse_header(stream.data(), stream.size(), &header), QUARLIN_HEADER_V2_SIZE);
    quarlin_cache_copy* copy = quarlin_cache_copy_new(&header, elsewhere.image.bytes.data());
    EXPECT_EQ(copy != nullptr, c.entered);
    quarlin_cache_enter_copy(connection.get(), copy);

    EXPECT_EQ(quarlin_cache_entry_count(here.get()), c.entered ? 1u : 0u);
    EXPECT_EQ(quarlin_cache_entry_count(connection.get()), quarlin_cache_entry_count(here.get()));
    EXPECT_EQ(quarlin_cache_used_bytes(connection.get()), quarlin_cache_used_bytes(here.get()));
    if (!c.entered) continue;
    const quarlin_cache_key key{
        c.tag, c.checksum, 5, 6, uint32_t(c.image->width), uint32_t(c.image->height)};
    const uint8_t *a = nullptr, *b = nullptr;
    uint64_t sizeA = 0, sizeB = 0;
    ASSERT_TRUE(quarlin_cache_lookup(here.get(), &key, &a, &sizeA));
    ASSERT_TRUE(quarlin_cache_lookup(connection.get(), &key, &b, &sizeB));
    ASSERT_EQ(sizeA, sizeB);
    EXPECT_EQ(std::memcmp(a, b, sizeA), 0);
  }
}

// An image whose key the cache holds already is only made the most recent, so the next
// image evicts the other one, on either path: the encoder's model relies on that order.
TEST(CacheEnter, AKeyAlreadyHeldIsOnlyMadeTheMostRecent) {
  const Image image = make_image(Content::medical, 80, 70, 32, 4);
  const uint64_t bytes = uint64_t(image.width) * image.height * 4;
  Context here(quarlin_new_context(2 * bytes + bytes / 2)),
      connection(quarlin_new_context(2 * bytes + bytes / 2));
  Context worker(quarlin_new_context(0));
  for (uint32_t tag : {1u, 2u, 1u, 3u}) {
    const std::vector<uint8_t> stream =
        encode(0x80, image, nullptr, EncodeOptions{tag, 100 + tag}).stream;
    ASSERT_EQ(decode(stream, nullptr, DecodeOptions{SIZE_MAX, here.get()}).result, QUARLIN_OK);
    const quarlin_test::Decoded elsewhere =
        decode(stream, nullptr, DecodeOptions{SIZE_MAX, worker.get()});
    quarlin_header header;
    ASSERT_NE(quarlin_parse_header(stream.data(), stream.size(), &header), 0);
    quarlin_cache_enter_copy(connection.get(),
                             quarlin_cache_copy_new(&header, elsewhere.image.bytes.data()));
  }
  for (quarlin_ctx* ctx : {here.get(), connection.get()}) {
    EXPECT_TRUE(quarlin_cache_contains(ctx, 1, 101, 0, 0, 80, 70));
    EXPECT_FALSE(quarlin_cache_contains(ctx, 2, 102, 0, 0, 80, 70));
    EXPECT_TRUE(quarlin_cache_contains(ctx, 3, 103, 0, 0, 80, 70));
    EXPECT_EQ(quarlin_cache_entry_count(ctx), 2u);
  }
}

TEST(CacheEnter, OnlyCacheReferencesAndKeptTilesNeedTheConnectionsContext) {
  const struct {
    uint32_t codec;
    bool needs;
  } cases[] = {
      {QUARLIN_CODEC_CACHED, true},
      {0x400000, true},                                     // "Oskel JPEG-LS" keeps tiles
      {0x400000 | QUARLIN_ENTROPY_LZO, true},               // whatever carries its payload
      {QUARLIN_CODEC_CACHED | QUARLIN_ENTROPY_LZO, false},  // no reference: an unknown codec
      {0x0, false},
      {0x80, false},
      {0x400, false},  // a difference frame's reference is the caller's, not the context's
      {0x80000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarlin_uses_context_store(c.codec), c.needs ? 1 : 0) << std::hex << c.codec;
}

}  // namespace
