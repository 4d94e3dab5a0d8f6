// Image cache and the encoder's tile index table.
//
// The decoder keeps recently decoded lossless images; the encoder keeps a model of the
// decoder's cache with the same keys and sizes but no pixels. Both apply the same insertions,
// touches and evictions with the same capacity, which is how the encoder knows without asking
// what the decoder still holds. Entries are kept in one list ordered by recency and found by
// linear search: hits on recent images end early.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "image_memory.h"
#include "quarlin_internal.h"
#include "spare_memory.h"

namespace {

struct cache_entry {
  quarlin_cache_key key;
  uint8_t* data;  // nullptr in an encoder's model
  uint64_t size;
  cache_entry* prev;
  cache_entry* next;
};

bool same_key(const quarlin_cache_key& a, const quarlin_cache_key& b) {
  return a.tag == b.tag && a.checksum == b.checksum && a.x == b.x && a.y == b.y &&
         a.width == b.width && a.height == b.height;
}

}  // namespace

// The list is circular through the sentinel: sentinel.next is the most recently used entry,
// sentinel.prev the least recently used.
struct quarlin_cache {
  uint64_t maximum;
  uint64_t used;
  size_t count;
  cache_entry sentinel;
  std::unique_ptr<quarlin::spare_memory> spare;  // made on the first large image kept
};

// An image copied for a cache by the thread that decoded it (quarlin_cache_copy_new); data is
// nullptr when the copy could not be made.
struct quarlin_cache_copy {
  quarlin_cache_key key;
  uint8_t* data;
  uint64_t size;
};

namespace {

// A copy of an image's pixels for a cache entry; nullptr when memory is short.
uint8_t* copy_pixels(const uint8_t* pixels, uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  uint8_t* data = quarlin::allocate_image_memory(size_t(size));
  if (data) std::memcpy(data, pixels, size);
  return data;
}

}  // namespace

namespace quarlin {

quarlin_cache_copy* cache_copy_make(const quarlin_cache_key& key, const uint8_t* pixels,
                                    uint64_t size) {
  auto* copy = new (std::nothrow) quarlin_cache_copy{key, nullptr, size};
  if (copy) copy->data = copy_pixels(pixels, size);
  return copy;
}

}  // namespace quarlin

namespace {

void unlink(cache_entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

void push_front(quarlin_cache* cache, cache_entry* e) {
  e->prev = &cache->sentinel;
  e->next = cache->sentinel.next;
  cache->sentinel.next->prev = e;
  cache->sentinel.next = e;
}

cache_entry* find(const quarlin_cache* cache, const quarlin_cache_key& key) {
  for (cache_entry* e = cache->sentinel.next; e != &cache->sentinel; e = e->next)
    if (same_key(e->key, key)) return e;
  return nullptr;
}

void drop(quarlin_cache* cache, cache_entry* e) {
  unlink(e);
  cache->used -= e->size;
  --cache->count;
  std::free(e->data);
  delete e;
}

// Makes room for a new image of `size` bytes: the least recently used entries leave until it
// fits, all of them when it is larger than the whole cache, exactly as on the other side. The
// pixel memory of a leaving entry of the same size is handed back for the new image, so that a
// loop of same-sized frames reuses memory that is already mapped instead of faulting in fresh
// pages for every frame (several milliseconds a frame for a full screen).
uint8_t* make_room(quarlin_cache* cache, uint64_t size) {
  uint8_t* reusable = nullptr;
  while (cache->count && size > cache->maximum - cache->used) {
    cache_entry* e = cache->sentinel.prev;
    if (!reusable && e->size == size) std::swap(reusable, e->data);
    drop(cache, e);
  }
  return reusable;
}

// The new image's pixels in the memory of the evicted image of its size (make_room's), else in
// the buffer made ready ahead while the cache fills, else in fresh memory; nullptr when memory
// is short.
uint8_t* keep_pixels(quarlin_cache* cache, uint8_t* reusable, const uint8_t* pixels,
                     uint64_t size) {
  if (!reusable && cache->spare) reusable = cache->spare->take(size_t(size));
  if (reusable) return static_cast<uint8_t*>(std::memcpy(reusable, pixels, size));
  return copy_pixels(pixels, size);
}

// After a large image's pixels were kept (so its size fits in memory): while the next one of its
// size will still fit without evicting anything (and so without memory to reuse), its memory is
// made ready meanwhile.
void prepare_next(quarlin_cache* cache, uint64_t size) {
  if (size < quarlin::large_image_bytes || size > cache->maximum - cache->used) return;
  if (!cache->spare) cache->spare.reset(new (std::nothrow) quarlin::spare_memory);
  if (cache->spare) cache->spare->prepare(size_t(size));
}

// The entry of the most recent image, whose key was not in the cache and for which make_room
// was called; an image larger than the whole cache leaves at once.
void insert(quarlin_cache* cache, cache_entry* e) {
  if (e->size > cache->maximum) {
    std::free(e->data);
    delete e;
    return;
  }
  push_front(cache, e);
  cache->used += e->size;
  ++cache->count;
}

// Makes the entry of the key the most recently used; false when there is none.
bool touch(quarlin_cache* cache, const quarlin_cache_key& key) {
  cache_entry* e = find(cache, key);
  if (!e) return false;
  unlink(e);
  push_front(cache, e);
  return true;
}

void clear(quarlin_cache* cache) {
  while (cache->sentinel.next != &cache->sentinel) drop(cache, cache->sentinel.next);
}

// ---- tile index table ----

struct tile_node {
  uint32_t a, b;
  uint16_t index;
  tile_node* next;
};

struct tile_bucket {
  tile_node* head;
  int length;
};

}  // namespace

struct quarlin_tile_index_table {
  uint32_t size;
  uint32_t nodes;
  tile_bucket* buckets;
};

namespace {

uint32_t bucket_of(const quarlin_tile_index_table* t, uint32_t a, uint32_t b) {
  const uint64_t product = ((uint64_t(b) << 32) | a) * 0x9E3779B1ull;
  return static_cast<uint32_t>((product >> 48) % t->size);
}

tile_node* find_node(const quarlin_tile_index_table* t, uint32_t a, uint32_t b) {
  for (tile_node* n = t->buckets[bucket_of(t, a, b)].head; n; n = n->next)
    if (n->a == a && n->b == b) return n;
  return nullptr;
}

quarlin_tile_index_table* tile_index_new(uint64_t cache_bytes) {
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(cache_bytes / 4096, 65536));
  if (size == 0) return nullptr;
  auto* t = new (std::nothrow) quarlin_tile_index_table{};
  if (!t) return nullptr;
  t->buckets = static_cast<tile_bucket*>(std::calloc(size, sizeof(tile_bucket)));
  if (!t->buckets) {
    delete t;
    return nullptr;
  }
  t->size = size;
  return t;
}

// Once every index is given out, the index of a node from the nearest occupied bucket is
// reused, preferring the longer of the nearest chains above and below, so that the table never
// grows beyond the decoder's tile slots.
tile_node* recycle(quarlin_tile_index_table* t, uint32_t home) {
  int64_t above = -1, below = -1;
  for (uint32_t i = home; i < t->size; ++i)
    if (t->buckets[i].head) {
      above = i;
      break;
    }
  for (int64_t i = int64_t(home) - 1; i >= 0; --i)
    if (t->buckets[i].head) {
      below = i;
      break;
    }
  const int64_t pick =
      (below >= 0 && (above < 0 || t->buckets[below].length > t->buckets[above].length)) ? below
                                                                                         : above;
  tile_bucket& bucket = t->buckets[pick];
  tile_node* node = bucket.head;
  bucket.head = node->next;
  --bucket.length;
  return node;
}

}  // namespace

extern "C" {

struct quarlin_cache* quarlin_cache_new(uint64_t maximum_bytes) noexcept {
  auto* cache = new (std::nothrow) quarlin_cache{};
  if (!cache) return nullptr;
  cache->maximum = maximum_bytes;
  cache->sentinel.prev = cache->sentinel.next = &cache->sentinel;
  return cache;
}

void quarlin_cache_free(struct quarlin_cache* cache) noexcept {
  if (!cache) return;
  clear(cache);
  delete cache;
}

int quarlin_cache_contains(const quarlin_ctx* ctx, uint32_t tag, uint32_t checksum, uint32_t x,
                           uint32_t y, uint32_t width, uint32_t height) noexcept {
  if (!ctx || !ctx->cache) return 0;
  return find(ctx->cache, {tag, checksum, x, y, width, height}) != nullptr;
}

int quarlin_cache_lookup(quarlin_ctx* ctx, const quarlin_cache_key* key, const uint8_t** data,
                         uint64_t* size) noexcept {
  if (!ctx || !ctx->cache || !key) return 0;
  cache_entry* e = find(ctx->cache, *key);
  if (!e) return 0;
  unlink(e);
  push_front(ctx->cache, e);
  if (data) *data = e->data;
  if (size) *size = e->size;
  return 1;
}

void quarlin_cache_store(quarlin_ctx* ctx, const quarlin_cache_key* key, const uint8_t* data,
                         uint64_t size) noexcept {
  if (!ctx || !ctx->cache || !key) return;
  quarlin_cache* cache = ctx->cache;
  if (touch(cache, *key)) return;
  auto* e = new (std::nothrow) cache_entry{*key, nullptr, size, nullptr, nullptr};
  if (!e) return;
  uint8_t* reusable = make_room(cache, size);
  if (!data) {
    std::free(reusable);  // an encoder's model holds no pixels
  } else if (!(e->data = keep_pixels(cache, reusable, data, size))) {
    delete e;
    return;
  }
  insert(cache, e);
  if (data) prepare_next(cache, size);
}

void quarlin_cache_enter_copy(quarlin_ctx* ctx, quarlin_cache_copy* copy) noexcept {
  if (!copy) return;
  if (ctx && ctx->cache && !touch(ctx->cache, copy->key) && copy->data) {
    if (auto* e =
            new (std::nothrow) cache_entry{copy->key, copy->data, copy->size, nullptr, nullptr}) {
      copy->data = nullptr;
      std::free(make_room(ctx->cache, e->size));
      insert(ctx->cache, e);
    }
  }
  quarlin_cache_copy_free(copy);
}

void quarlin_cache_copy_free(quarlin_cache_copy* copy) noexcept {
  if (!copy) return;
  std::free(copy->data);
  delete copy;
}

void quarlin_cache_reset(quarlin_ctx* ctx) noexcept {
  if (ctx && ctx->cache) clear(ctx->cache);
}

void quarlin_cache_dump(const quarlin_ctx* ctx) noexcept {
  if (!ctx || !ctx->cache) return;
  const quarlin_cache* cache = ctx->cache;
  std::fprintf(stderr, "maximum size: %lu MB\n", static_cast<unsigned long>(cache->maximum >> 20));
  std::fprintf(stderr, "used size: %lu MB\n", static_cast<unsigned long>(cache->used >> 20));
  std::fprintf(stderr, "Contents of cache: \n");
  for (const cache_entry* e = cache->sentinel.next; e != &cache->sentinel; e = e->next)
    std::fprintf(stderr, "tag=%lx, checksum=%lx, [%d,%d][%d,%d] (size=%u bytes)\n",
                 static_cast<unsigned long>(e->key.tag),
                 static_cast<unsigned long>(e->key.checksum), static_cast<int>(e->key.x),
                 static_cast<int>(e->key.y), static_cast<int>(e->key.width),
                 static_cast<int>(e->key.height), static_cast<unsigned>(e->size));
}

uint64_t quarlin_cache_used_bytes(const quarlin_ctx* ctx) noexcept {
  return ctx && ctx->cache ? ctx->cache->used : 0;
}

uint64_t quarlin_cache_maximum_bytes(const quarlin_ctx* ctx) noexcept {
  return ctx && ctx->cache ? ctx->cache->maximum : 0;
}

size_t quarlin_cache_entry_count(const quarlin_ctx* ctx) noexcept {
  return ctx && ctx->cache ? ctx->cache->count : 0;
}

int quarlin_tile_index(quarlin_ctx* ctx, uint32_t a, uint32_t b) noexcept {
  if (!ctx) return -1;
  if (!ctx->tile_index && !(ctx->tile_index = tile_index_new(ctx->cache_bytes))) return -1;
  quarlin_tile_index_table* t = ctx->tile_index;
  if (tile_node* n = find_node(t, a, b)) return n->index;
  const uint32_t home = bucket_of(t, a, b);
  tile_node* node;
  if (t->nodes < t->size) {
    node = new (std::nothrow) tile_node{};
    if (!node) return -1;
    node->index = static_cast<uint16_t>(t->nodes++);
  } else {
    node = recycle(t, home);
  }
  node->a = a;
  node->b = b;
  node->next = t->buckets[home].head;
  t->buckets[home].head = node;
  ++t->buckets[home].length;
  return node->index;
}

int quarlin_tile_index_find(const quarlin_ctx* ctx, uint32_t a, uint32_t b) noexcept {
  if (!ctx || !ctx->tile_index) return -1;
  const tile_node* n = find_node(ctx->tile_index, a, b);
  return n ? n->index : -1;
}

void quarlin_tile_index_stats(const quarlin_ctx* ctx) noexcept {
  if (!ctx || !ctx->tile_index) return;
  const quarlin_tile_index_table* t = ctx->tile_index;
  int histogram[9] = {};  // chains of 0..7 nodes, and 8 or more
  uint32_t occupied = 0;
  int longest = 0;
  for (uint32_t i = 0; i < t->size; ++i) {
    const int length = t->buckets[i].length;
    if (length) ++occupied;
    if (length > longest) longest = length;
    ++histogram[std::min(length, 8)];
  }
  using quarlin::statistics;
  statistics("hash table stats:");
  statistics("size: %d", static_cast<int>(t->size));
  statistics("occupied: %d", static_cast<int>(occupied));
  statistics("load factor: %.02f", double(t->nodes) / t->size);
  statistics("chain histogram:");
  for (int i = 0; i < 9; ++i) statistics("%d: %d", i, histogram[i]);
  statistics("avg chain length: %.02f (%d,%d)", occupied ? double(t->nodes) / occupied : 0.0,
             static_cast<int>(t->nodes), longest);
}

}  // extern "C"

namespace quarlin {

void tile_index_free(quarlin_tile_index_table* t) {
  if (!t) return;
  for (uint32_t i = 0; i < t->size; ++i)
    for (tile_node* n = t->buckets[i].head; n;) {
      tile_node* next = n->next;
      delete n;
      n = next;
    }
  std::free(t->buckets);
  delete t;
}

}  // namespace quarlin
