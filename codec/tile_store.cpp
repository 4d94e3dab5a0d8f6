/*
 * Keeps a fixed number of slots, each owning a malloc'd copy of one tile. Put replaces a slot's
 * copy and frees the old one; get lends a pointer that stays valid until the next put on that slot
 * or the store is freed.
 */
#include "tile_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct quarlin_tile_store {
  uint32_t count;
  struct slot {
    uint8_t* data;
    size_t size;
  } * slots;
};

namespace quarlin {

quarlin_tile_store* tile_store_new(uint32_t slots) {
  auto* store = new (std::nothrow) quarlin_tile_store{};
  if (!store) return nullptr;
  store->slots =
      static_cast<quarlin_tile_store::slot*>(std::calloc(slots ? slots : 1, sizeof *store->slots));
  if (!store->slots) {
    delete store;
    return nullptr;
  }
  store->count = slots;
  return store;
}

void tile_store_free(quarlin_tile_store* store) {
  if (!store) return;
  for (uint32_t i = 0; i < store->count; ++i) std::free(store->slots[i].data);
  std::free(store->slots);
  delete store;
}

uint32_t tile_store_slots(const quarlin_tile_store* store) { return store ? store->count : 0; }

const uint8_t* tile_store_get(const quarlin_tile_store* store, uint32_t index, size_t* size) {
  if (!store || index >= store->count || !store->slots[index].data) return nullptr;
  if (size) *size = store->slots[index].size;
  return store->slots[index].data;
}

bool tile_store_put(quarlin_tile_store* store, uint32_t index, const uint8_t* data, size_t size) {
  if (!store || index >= store->count) return false;
  // A zero-size tile still gets a non-null copy, so its slot reads as filled, with size 0.
  auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!copy) return false;
  if (size) std::memcpy(copy, data, size);
  // The old copy is freed only after the new one exists, so a failed put leaves the slot intact.
  std::free(store->slots[index].data);
  store->slots[index] = {copy, size};
  return true;
}

}  // namespace quarlin
