// Image cache: keys, budget, eviction order; the tile slot store and tile index table; the
// checksum functions; and the cache as the decoder and encoder drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "spare_memory.h"
#include "tile_store.h"
#include "codec_support/streams.h"

using quarlin_test::CapturedReports;
using quarlin_test::Content;
using quarlin_test::decode;
using quarlin_test::DecodeOptions;
using quarlin_test::encode;
using quarlin_test::EncodeOptions;
using quarlin_test::Image;
using quarlin_test::make_image;
using quarlin_test::StreamWriter;

namespace {

// Deleter that lets Context free the context with quarlin_free_context, even when an ASSERT ends
// the test early.
struct ContextFree {
  void operator()(quarlin_ctx* c) const { quarlin_free_context(c); }
};
using Context = std::unique_ptr<quarlin_ctx, ContextFree>;

// Keys differ only in tag and checksum (100 + tag), and share x 1, y 2, width 3 and height 4,
// which is why the dump below shows "[1,2][3,4]".
quarlin_cache_key key(uint32_t tag) { return {tag, 100 + tag, 1, 2, 3, 4}; }

std::vector<uint8_t> bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// Uses quarlin_cache_contains, which leaves the recency order unchanged (see
// ContainsDoesNotChangeTheOrder), so checks do not change which entry is evicted next.
bool holds(quarlin_ctx* ctx, uint32_t tag) {
  const auto k = key(tag);
  return quarlin_cache_contains(ctx, k.tag, k.checksum, k.x, k.y, k.width, k.height);
}

// With a budget of 1000, the third 400-byte store would need 1200 bytes, so the oldest entry (k1)
// goes and 800 bytes stay in use. Reset empties the cache but keeps its maximum.
TEST(CacheTest, LeastRecentlyUsedLeavesFirst) {
  Context ctx(quarlin_new_context(1000));
  const auto a = bytes(400, 'A'), b = bytes(400, 'B'), c = bytes(400, 'C');
  auto k1 = key(1), k2 = key(2), k3 = key(3);
  quarlin_cache_store(ctx.get(), &k1, a.data(), 400);
  quarlin_cache_store(ctx.get(), &k2, b.data(), 400);
  quarlin_cache_store(ctx.get(), &k3, c.data(), 400);
  EXPECT_FALSE(holds(ctx.get(), 1));
  EXPECT_TRUE(holds(ctx.get(), 2));
  EXPECT_TRUE(holds(ctx.get(), 3));
  EXPECT_EQ(quarlin_cache_used_bytes(ctx.get()), 800u);

  // A lookup makes A the most recent, so B goes instead.
  quarlin_cache_reset(ctx.get());
  EXPECT_EQ(quarlin_cache_used_bytes(ctx.get()), 0u);
  EXPECT_EQ(quarlin_cache_maximum_bytes(ctx.get()), 1000u);
  quarlin_cache_store(ctx.get(), &k1, a.data(), 400);
  quarlin_cache_store(ctx.get(), &k2, b.data(), 400);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k1, &data, &size));
  EXPECT_EQ(size, 400u);
  EXPECT_EQ(data[0], 'A');
  quarlin_cache_store(ctx.get(), &k3, c.data(), 400);
  EXPECT_TRUE(holds(ctx.get(), 1));
  EXPECT_FALSE(holds(ctx.get(), 2));
  EXPECT_TRUE(holds(ctx.get(), 3));
}

// A null data pointer with a size still counts 400 bytes against the budget. holds(1) does not
// refresh k1, so k1 is still the oldest when k3 arrives.
TEST(CacheTest, ContainsDoesNotChangeTheOrder) {
  Context ctx(quarlin_new_context(1000));
  auto k1 = key(1), k2 = key(2), k3 = key(3);
  quarlin_cache_store(ctx.get(), &k1, nullptr, 400);
  quarlin_cache_store(ctx.get(), &k2, nullptr, 400);
  EXPECT_TRUE(holds(ctx.get(), 1));
  quarlin_cache_store(ctx.get(), &k3, nullptr, 400);
  EXPECT_FALSE(holds(ctx.get(), 1));
}

// The 2000-byte image exceeds the budget of 1000: storing it evicts k1 first, then the image
// itself, leaving zero bytes and zero entries.
TEST(CacheTest, ImageLargerThanTheCacheLeavesAtOnce) {
  Context ctx(quarlin_new_context(1000));
  auto k1 = key(1), k2 = key(2);
  const auto small = bytes(300, 1), big = bytes(2000, 2);
  quarlin_cache_store(ctx.get(), &k1, small.data(), small.size());
  quarlin_cache_store(ctx.get(), &k2, big.data(), big.size());
  EXPECT_FALSE(holds(ctx.get(), 2));
  // The big image pushed out everything older before it left itself.
  EXPECT_FALSE(holds(ctx.get(), 1));
  EXPECT_EQ(quarlin_cache_used_bytes(ctx.get()), 0u);
  EXPECT_EQ(quarlin_cache_entry_count(ctx.get()), 0u);
}

// A loop of same-sized frames must not map fresh memory for every frame: the new image takes
// the memory of the one it pushes out, with its own pixels in it; an image of another size
// does not.
TEST(CacheTest, NewImageReusesTheMemoryOfTheSameSizedOneItEvicts) {
  // Looking up k2 and then k1 makes k2 the oldest, so storing k3 evicts it. k3 must then sit at
  // the very address k2's pixels had, holding k3's own bytes.
  Context ctx(quarlin_new_context(1000));
  auto k1 = key(1), k2 = key(2), k3 = key(3), k4 = key(4);
  const auto a = bytes(400, 'A'), b = bytes(400, 'B'), c = bytes(400, 'C'), d = bytes(300, 'D');
  quarlin_cache_store(ctx.get(), &k1, a.data(), 400);
  quarlin_cache_store(ctx.get(), &k2, b.data(), 400);
  const uint8_t *second = nullptr, *data = nullptr;
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k2, &second, nullptr));
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k1, nullptr, nullptr));  // now k2 is oldest
  quarlin_cache_store(ctx.get(), &k3, c.data(), 400);
  EXPECT_FALSE(holds(ctx.get(), 2));
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k3, &data, nullptr));
  EXPECT_EQ(data, second);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 400), c);
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k1, &data, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 400), a);

  // Adding 300 bytes to the 800 in use would need 1100, so the oldest entry, k3, goes. k1 was
  // looked up after it. Its 400-byte buffer cannot be reused, leaving 400 + 300 = 700 bytes in
  // use.
  quarlin_cache_store(ctx.get(), &k4, d.data(), 300);  // evicts k3, of another size
  EXPECT_FALSE(holds(ctx.get(), 3));
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k4, &data, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 300), d);
  EXPECT_EQ(quarlin_cache_used_bytes(ctx.get()), 700u);
  EXPECT_EQ(quarlin_cache_entry_count(ctx.get()), 2u);
}

// While a cache fills with full-screen images, the memory for the next one is made ready on a
// helper thread; the images kept in it must be exactly the ones stored.
TEST(CacheTest, LargeImagesKeptWhileTheCacheFillsHoldTheirOwnPixels) {
  // Six 3 MiB images take 18 MiB, which is within the 64 MiB budget, so none is evicted. Each has
  // its own fill byte, so any mix-up of buffers would show.
  constexpr size_t kLarge = 3 << 20;
  Context ctx(quarlin_new_context(64 << 20));
  for (uint32_t tag = 1; tag <= 6; ++tag) {
    auto k = key(tag);
    const auto image = bytes(kLarge, uint8_t('a' + tag));
    quarlin_cache_store(ctx.get(), &k, image.data(), image.size());
    // Give the helper time to make the next buffer ready, so that later stores take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (uint32_t tag = 1; tag <= 6; ++tag) {
    auto k = key(tag);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k, &data, &size)) << tag;
    ASSERT_EQ(size, kLarge);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), bytes(kLarge, uint8_t('a' + tag))) << tag;
  }
  EXPECT_EQ(quarlin_cache_entry_count(ctx.get()), 6u);
}

// The ready buffer is handed out once and only for its own size; asking for another size
// replaces it; a helper still at work when its owner goes is waited for.
TEST(SpareMemoryTest, HandsOutOneReadyBufferOfTheSizeAskedFor) {
  constexpr size_t kSize = 3 << 20, kOther = 5 << 20;
  // Polls for up to 500 x 10 ms while the helper prepares the buffer; returns null if none arrives
  // in that time.
  auto takeWithin = [](quarlin::spare_memory& spare, size_t size) -> uint8_t* {
    for (int i = 0; i < 500; ++i) {
      if (uint8_t* p = spare.take(size)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  };
  quarlin::spare_memory spare;
  EXPECT_EQ(spare.take(kSize), nullptr);
  spare.prepare(kSize);
  uint8_t* p = takeWithin(spare, kSize);
  ASSERT_NE(p, nullptr);
  p[0] = p[kSize - 1] = 7;  // all of it is writable
  // The buffer taken belongs to the caller and is released with std::free.
  std::free(p);
  EXPECT_EQ(spare.take(kSize), nullptr);  // handed out once

  spare.prepare(kSize);
  // Asking for a second size replaces the first ready buffer, so a later take of kSize finds
  // nothing.
  spare.prepare(kOther);
  p = takeWithin(spare, kOther);
  ASSERT_NE(p, nullptr);
  std::free(p);
  EXPECT_EQ(spare.take(kSize), nullptr);

  quarlin::spare_memory leaving;
  leaving.prepare(kOther);  // destroyed at once: the helper is joined, its buffer freed
}

// Storing k1 again keeps its first 400 bytes (size and last byte unchanged, 800 bytes in use) and
// only makes it the most recent. That is why k3 then evicts k2.
TEST(CacheTest, StoringAKeyAgainOnlyTouchesIt) {
  Context ctx(quarlin_new_context(1000));
  auto k1 = key(1), k2 = key(2), k3 = key(3);
  const auto first = bytes(400, 'x'), second = bytes(500, 'y');
  quarlin_cache_store(ctx.get(), &k1, first.data(), 400);
  quarlin_cache_store(ctx.get(), &k2, first.data(), 400);
  quarlin_cache_store(ctx.get(), &k1, second.data(), 500);
  EXPECT_EQ(quarlin_cache_used_bytes(ctx.get()), 800u);
  const uint8_t* data;
  uint64_t size;
  ASSERT_TRUE(quarlin_cache_lookup(ctx.get(), &k1, &data, &size));
  EXPECT_EQ(size, 400u);
  EXPECT_EQ(data[399], 'x');
  quarlin_cache_store(ctx.get(), &k3, nullptr, 400);  // evicts 2, the older one
  EXPECT_TRUE(holds(ctx.get(), 1));
  EXPECT_FALSE(holds(ctx.get(), 2));
}

TEST(CacheTest, KeysDifferInEveryField) {
  Context ctx(quarlin_new_context(1 << 20));
  const quarlin_cache_key base{1, 2, 3, 4, 5, 6};
  quarlin_cache_store(ctx.get(), &base, nullptr, 10);
  // Steps through the six key fields by offset from tag, so the fields must lie next to each other
  // in declaration order. Changing any single field must make the lookup miss.
  for (int field = 0; field < 6; ++field) {
    quarlin_cache_key other = base;
    (&other.tag)[field] += 1;
    EXPECT_FALSE(quarlin_cache_lookup(ctx.get(), &other, nullptr, nullptr)) << field;
  }
  EXPECT_TRUE(quarlin_cache_lookup(ctx.get(), &base, nullptr, nullptr));
}

// A cache size of 0 gives no cache: stores are dropped, tile_index returns -1, and the tile store
// has no slots.
TEST(CacheTest, ContextWithoutCacheSizeHasNoCache) {
  Context ctx(quarlin_new_context(0));
  auto k = key(1);
  quarlin_cache_store(ctx.get(), &k, nullptr, 10);
  EXPECT_FALSE(holds(ctx.get(), 1));
  EXPECT_EQ(quarlin_tile_index(ctx.get(), 1, 2), -1);
  EXPECT_EQ(quarlin::tile_store_slots(ctx->tile_store), 0u);
}

// 3 << 20 prints as 3 MB. 1048576 + 5 bytes prints as 1 MB, so sizes are shown as whole megabytes.
// Entries are listed from most recent, and the checksum is printed in hex: key(1)'s 101 appears as
// 65.
TEST(CacheTest, DumpListsEntriesFromMostRecent) {
  Context ctx(quarlin_new_context(3 << 20));
  auto k1 = key(1), k2 = key(2);
  quarlin_cache_store(ctx.get(), &k1, nullptr, 1 << 20);
  quarlin_cache_store(ctx.get(), &k2, nullptr, 5);
  testing::internal::CaptureStderr();
  quarlin_cache_dump(ctx.get());
  const std::string dump = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dump,
            "maximum size: 3 MB\nused size: 1 MB\nContents of cache: \n"
            "tag=2, checksum=66, [1,2][3,4] (size=5 bytes)\n"
            "tag=1, checksum=65, [1,2][3,4] (size=1048576 bytes)\n");
}

TEST(TileStoreTest, SlotsHoldCopiesAndReplaceOldTiles) {
  // 3 * 4096 + 100 bytes give three 4096-byte slots, numbered 0 to 2; the 100 left over make no
  // slot.
  Context ctx(quarlin_new_context(3 * 4096 + 100));
  quarlin_tile_store* store = ctx->tile_store;
  ASSERT_EQ(quarlin::tile_store_slots(store), 3u);
  Context big(quarlin_new_context(uint64_t(1) << 40));
  // A huge size is capped at 65536 slots.
  EXPECT_EQ(quarlin::tile_store_slots(big->tile_store), 65536u);

  std::vector<uint8_t> tile(4096, 7);
  size_t size = 0;
  EXPECT_EQ(quarlin::tile_store_get(store, 1, &size), nullptr);
  ASSERT_TRUE(quarlin::tile_store_put(store, 1, tile.data(), tile.size()));
  tile[0] = 9;  // the store keeps its own copy
  const uint8_t* held = quarlin::tile_store_get(store, 1, &size);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(held[0], 7);
  std::vector<uint8_t> grey(1024, 3);
  ASSERT_TRUE(quarlin::tile_store_put(store, 1, grey.data(), grey.size()));
  held = quarlin::tile_store_get(store, 1, &size);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(held[1023], 3);
  // Slot 3 lies beyond slots 0 to 2, so it is refused and stays empty. A null store is refused for
  // both put and get.
  EXPECT_FALSE(quarlin::tile_store_put(store, 3, grey.data(), grey.size()));
  EXPECT_EQ(quarlin::tile_store_get(store, 3, &size), nullptr);
  EXPECT_EQ(quarlin::tile_store_get(nullptr, 0, &size), nullptr);
  EXPECT_FALSE(quarlin::tile_store_put(nullptr, 0, grey.data(), grey.size()));
}

TEST(TileIndexTest, TwoBucketsGiveTwoIndicesThenRecycle) {
  // 2 * 4096 bytes give two slots. quarlin_tile_index assigns an index when it has none, while
  // quarlin_tile_index_find only looks one up and returns -1 when missing.
  Context ctx(quarlin_new_context(2 * 4096));
  const int first = quarlin_tile_index(ctx.get(), 10, 20);
  const int second = quarlin_tile_index(ctx.get(), 11, 21);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(quarlin_tile_index(ctx.get(), 10, 20), 0);
  const int third = quarlin_tile_index(ctx.get(), 12, 22);
  EXPECT_TRUE(third == 0 || third == 1);
  // Exactly one of the first two keys lost its index to the third.
  const int still_first = quarlin_tile_index_find(ctx.get(), 10, 20);
  const int still_second = quarlin_tile_index_find(ctx.get(), 11, 21);
  EXPECT_EQ((still_first == -1) + (still_second == -1), 1);
  EXPECT_EQ(quarlin_tile_index_find(ctx.get(), 12, 22), third);
}

// With 64 slots and 1000 keys, exactly 64 keys keep an index afterwards, and no two of them share
// one.
TEST(TileIndexTest, IndicesStayWithinTheSlotsAndAreUniqueAmongLiveKeys) {
  Context ctx(quarlin_new_context(64 * 4096));
  for (uint32_t k = 0; k < 1000; ++k) {
    const int index = quarlin_tile_index(ctx.get(), k, k * 7);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 64);
  }
  std::set<int> seen;
  int live = 0;
  for (uint32_t k = 0; k < 1000; ++k) {
    const int index = quarlin_tile_index_find(ctx.get(), k, k * 7);
    if (index < 0) continue;
    ++live;
    EXPECT_TRUE(seen.insert(index).second) << "index " << index << " given to two live keys";
  }
  EXPECT_EQ(live, 64);
}

TEST(ChecksumTest, AdlerOfOnePixelClearsItsTopByte) {
  // The top byte is cleared in place first, so the sum runs over four zero bytes. a stays 1 and b
  // grows by 1 per byte to 4, giving (4 << 16) | 1 = 0x00040001.
  uint8_t pixel[4] = {0x00, 0x00, 0x00, 0xFF};  // 0xFF000000 little-endian
  EXPECT_EQ(quarlin_checksum_adler32_rgb(pixel, 1, 1, 4), 0x00040001u);
  EXPECT_EQ(pixel[3], 0);
  // RFC 1950's own example.
  const char* text = "Wikipedia";
  EXPECT_EQ(quarlin_checksum_adler32(reinterpret_cast<const uint8_t*>(text), 9, 1, 9, 8),
            0x11E60398u);
}

TEST(ChecksumTest, ChecksumsCoverOnlyThePixelsOfEachRow) {
  Image a = make_image(Content::medical, 33, 17, 32, 3, 12);
  Image b = a;
  // Writes 12 bytes of 0x5A just past each row's packed pixels. Both checksums stay the same, so
  // they read only packed_row bytes per row. A change to a real pixel in row 16 alters the CRC.
  for (int y = 0; y < b.height; ++y) std::memset(b.row(y) + b.packed_row(), 0x5A, 12);
  EXPECT_EQ(quarlin_checksum_adler32(a.bytes.data(), 33, 17, a.bytes_per_line, 32),
            quarlin_checksum_adler32(b.bytes.data(), 33, 17, b.bytes_per_line, 32));
  EXPECT_EQ(quarlin_checksum_crc64(a.bytes.data(), 33, 17, a.bytes_per_line, 32),
            quarlin_checksum_crc64(b.bytes.data(), 33, 17, b.bytes_per_line, 32));
  b.row(16)[0] ^= 1;
  EXPECT_NE(quarlin_checksum_crc64(a.bytes.data(), 33, 17, a.bytes_per_line, 32),
            quarlin_checksum_crc64(b.bytes.data(), 33, 17, b.bytes_per_line, 32));
}

TEST(ChecksumTest, Crc64MatchesBitwiseDefinition) {
  const std::string text = "123456789";
  // Reference CRC computed bit by bit: start from all ones, use the reflected polynomial, and
  // apply no final inversion.
  uint64_t crc = ~0ull;
  for (unsigned char c : text) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ull : crc >> 1;
  }
  EXPECT_EQ(quarlin_checksum_crc64(reinterpret_cast<const uint8_t*>(text.data()), 9, 1, 9, 8), crc);
  // The reflected polynomial is the bit reversal of 0xAD93D23594C935A9.
  uint64_t reversed = 0;
  for (int i = 0; i < 64; ++i) reversed |= ((0xAD93D23594C935A9ull >> i) & 1) << (63 - i);
  EXPECT_EQ(reversed, 0x95AC9329AC4BC9B5ull);
}

// ---- the cache as the driver uses it ----

struct CachedSetup {
  // Each side gets its own context with a 64 MiB cache, so encoder and decoder keep separate
  // records of the same images.
  Context decoder{quarlin_new_context(64 << 20)};
  Context encoder{quarlin_new_context(64 << 20)};
};

// An image is kept only when both sides exceed 64 pixels and both tag and checksum are non-zero.
// Each case starts from empty caches in a fresh CachedSetup.
TEST(DriverCacheTest, LosslessImagesAboveSixtyFourPixelsWithTagAndChecksumAreKept) {
  const struct {
    const char* name;
    int width, height;
    uint32_t tag, checksum;
    bool kept;
  } cases[] = {
      {"65 x 65 tagged", 65, 65, 7, 8, true}, {"64 x 200", 64, 200, 7, 8, false},
      {"200 x 64", 200, 64, 7, 8, false},     {"checksum 0", 100, 100, 7, 0, false},
      {"tag 0", 100, 100, 0, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CachedSetup s;
    const Image image = make_image(Content::screen, c.width, c.height, 32);
    const auto encoded =
        encode(0, image, nullptr, EncodeOptions{c.tag, c.checksum, 5, 6, 0, s.encoder.get()});
    ASSERT_EQ(encoded.result, QUARLIN_OK);
    const auto decoded = decode(encoded.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()});
    ASSERT_EQ(decoded.result, QUARLIN_OK);
    const auto w = uint32_t(c.width), h = uint32_t(c.height);
    EXPECT_EQ(quarlin_cache_contains(s.decoder.get(), c.tag, c.checksum, 5, 6, w, h) != 0, c.kept);
    // The encoder's model follows the same rule without keeping pixels.
    EXPECT_EQ(quarlin_cache_contains(s.encoder.get(), c.tag, c.checksum, 5, 6, w, h) != 0, c.kept);
    // The encoder records only sizes, yet its byte count must equal the decoder's, so both sides
    // evict at the same points.
    EXPECT_EQ(quarlin_cache_used_bytes(s.encoder.get()), quarlin_cache_used_bytes(s.decoder.get()));
  }
}

TEST(DriverCacheTest, LossyImagesStayOut) {
  constexpr uint32_t jpeg60 = 0x2000;
  // Skipped when this build cannot both encode and decode that codec at 32 bits.
  if (!quarlin_can_encode(jpeg60, 32) || !quarlin_can_decode(jpeg60, 32))
    GTEST_SKIP() << "no JPEG coder";
  CachedSetup s;
  const Image image = make_image(Content::medical, 100, 100, 32);
  const auto encoded =
      encode(jpeg60, image, nullptr, EncodeOptions{3, 4, 0, 0, 0, s.encoder.get()});
  ASSERT_EQ(encoded.result, QUARLIN_OK);
  ASSERT_EQ(decode(encoded.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()}).result,
            QUARLIN_OK);
  EXPECT_EQ(quarlin_cache_entry_count(s.decoder.get()), 0u);
  EXPECT_EQ(quarlin_cache_entry_count(s.encoder.get()), 0u);
}

// Encoding with codec 0 first puts the image into the encoder's model, so the cached codec can
// then send a 32-byte header with no payload (payload_flag 0).
TEST(DriverCacheTest, CacheReferenceRoundTrip) {
  CachedSetup s;
  const Image image = make_image(Content::medical, 80, 70, 32, 5, 8);
  ASSERT_EQ(encode(0, image, nullptr, EncodeOptions{11, 22, 3, 4, 0, s.encoder.get()}).result,
            QUARLIN_OK);
  // Once the encoder's model holds the image, asking for the cache codec sends a reference.
  const auto reference =
      encode(QUARLIN_CODEC_CACHED, image, nullptr, EncodeOptions{11, 22, 3, 4, 0, s.encoder.get()});
  ASSERT_EQ(reference.result, QUARLIN_OK);
  ASSERT_EQ(reference.stream.size(), 32u);
  quarlin_header h{};
  ASSERT_EQ(quarlin_read_header(reference.stream.data(), &h), 32);
  EXPECT_EQ(h.codec, QUARLIN_CODEC_CACHED);
  EXPECT_EQ(h.payload_flag, 0u);
  EXPECT_EQ(h.tag, 11u);
  EXPECT_EQ(h.x, 3u);

  // The decoder never saw the image: the reference fails and its bytes are consumed.
  {
    CapturedReports reports;
    const auto missing =
        decode(reference.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()});
    EXPECT_EQ(missing.result, QUARLIN_NOT_CACHED);
    EXPECT_TRUE(reports.contains(
        "error: received cache encoded image which we don't have in cache (tag=11, checksum=22)"));
  }
  // Once the decoder has decoded the full image, the same reference succeeds, yields identical
  // pixels, and leaves nothing unread.
  const auto first = encode(0, image, nullptr, EncodeOptions{11, 22, 3, 4, 0, s.encoder.get()});
  ASSERT_EQ(decode(first.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()}).result,
            QUARLIN_OK);
  const auto again = decode(reference.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()});
  ASSERT_EQ(again.result, QUARLIN_OK);
  EXPECT_EQ(again.image.packed(), image.packed());
  EXPECT_EQ(again.unread, 0u);
  // A reference larger than the output is refused.
  EXPECT_EQ(
      decode(reference.stream, nullptr, DecodeOptions{80 * 70 * 4 - 1, s.decoder.get()}).result,
      QUARLIN_NOT_CACHED);
}

TEST(DriverCacheTest, CacheReferenceWithoutCache) {
  // A hand-built header for the cached codec, followed by one extra word.
  const auto stream =
      StreamWriter().header_v2(QUARLIN_CODEC_CACHED, 100, 100, 32, 1, 2, 0, 0, 0).u32(77).data();
  quarlin_ctx* ctx = quarlin_new_context(0);
  quarlin_source* src = quarlin_memory_source_new(stream.data(), stream.size());
  ctx->source = src;
  std::vector<uint8_t> out(100 * 100 * 4);
  CapturedReports reports;
  EXPECT_EQ(
      quarlin_decode(ctx, nullptr, 0, 0, 0, out.data(), out.size(), nullptr, nullptr, nullptr),
      QUARLIN_NOT_CACHED);
  EXPECT_TRUE(reports.contains("error: server sent cache image but I have no cache!"));
  // With no cache there is no payload to skip: the source stops right after the 32-byte header,
  // and the extra word after it stays unread.
  EXPECT_EQ(quarlin_skip_payload(ctx), QUARLIN_OK);
  EXPECT_EQ(src->next_byte, stream.data() + 32);
  quarlin_memory_source_free(src);
  quarlin_free_context(ctx);
}

TEST(DriverCacheTest, SendCachedRefusesWhatIsNotCachedOrDoesNotFit) {
  Context ctx(quarlin_new_context(1 << 20));
  std::vector<uint8_t> buffer(32);
  quarlin_destination* dst = quarlin_memory_destination_new(buffer.data(), buffer.size());
  ctx->destination = dst;
  {
    CapturedReports reports;
    // The key is unknown, so nothing is written and the reason names its tag and checksum.
    EXPECT_EQ(quarlin_send_cached(ctx.get(), 5, 6, 0, 0, 100, 100, 32), QUARLIN_NOT_CACHED);
    EXPECT_TRUE(reports.contains(
        "error: cannot send quarlin cache image if not in cache (tag=5, checksum=6)"));
  }
  const quarlin_cache_key k{5, 6, 0, 0, 100, 100};
  // Records 40000 bytes, which is 100 x 100 x 4, under the key without pixels; sending then writes
  // exactly one 32-byte header.
  quarlin_cache_store(ctx.get(), &k, nullptr, 40000);
  EXPECT_EQ(quarlin_send_cached(ctx.get(), 5, 6, 0, 0, 100, 100, 32), QUARLIN_OK);
  EXPECT_EQ(dst->total_out, 32);
  quarlin_memory_destination_free(dst);
  std::vector<uint8_t> small(31);
  dst = quarlin_memory_destination_new(small.data(), small.size());
  ctx->destination = dst;
  // A destination one byte short of that header is refused as too small.
  EXPECT_EQ(quarlin_send_cached(ctx.get(), 5, 6, 0, 0, 100, 100, 32),
            QUARLIN_DESTINATION_TOO_SMALL);
  quarlin_memory_destination_free(dst);
}

TEST(DriverCacheTest, EncoderModelEvictsLikeTheDecoder) {
  // Room for two 100 x 100 images of 4 bytes per pixel.
  CachedSetup s;
  // 80000 bytes hold exactly two 100 x 100 images of 4 bytes per pixel.
  s.decoder.reset(quarlin_new_context(80000));
  s.encoder.reset(quarlin_new_context(80000));
  for (uint32_t tag = 1; tag <= 5; ++tag) {
    const Image image = make_image(Content::screen, 100, 100, 32, tag);
    const auto encoded =
        encode(0, image, nullptr, EncodeOptions{tag, tag, 0, 0, 0, s.encoder.get()});
    ASSERT_EQ(decode(encoded.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()}).result,
              QUARLIN_OK);
    // Trace of the run. After 3 the cache holds {2, 3}, and the reference makes 2 the most recent.
    // Storing 4 then evicts 3, giving {2, 4}. Storing 5 evicts 2, giving {4, 5}.
    if (tag == 3) {
      // Touch image 2 on both sides through a reference.
      const auto reference = encode(QUARLIN_CODEC_CACHED, image, nullptr,
                                    EncodeOptions{2, 2, 0, 0, 0, s.encoder.get()});
      ASSERT_EQ(reference.result, QUARLIN_OK);
      ASSERT_EQ(decode(reference.stream, nullptr, DecodeOptions{SIZE_MAX, s.decoder.get()}).result,
                QUARLIN_OK);
    }
    for (uint32_t t = 1; t <= 5; ++t)
      EXPECT_EQ(quarlin_cache_contains(s.encoder.get(), t, t, 0, 0, 100, 100),
                quarlin_cache_contains(s.decoder.get(), t, t, 0, 0, 100, 100))
          << "after " << tag << ", image " << t;
  }
  EXPECT_TRUE(quarlin_cache_contains(s.decoder.get(), 5, 5, 0, 0, 100, 100));
  EXPECT_TRUE(quarlin_cache_contains(s.decoder.get(), 4, 4, 0, 0, 100, 100));
  EXPECT_EQ(quarlin_cache_entry_count(s.decoder.get()), 2u);
}

}  // namespace
