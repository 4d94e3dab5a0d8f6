// Tile slot store: decoded tiles kept across streams under the slot index a tiled stream gives
// them, so that a later stream can refer to a tile instead of coding it again. It lives with
// the context (ctx->tile_store, made when the context is given a cache size) and has
// min(cache bytes / 4096, 65536) slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarlin_internal.h"

namespace quarlin {

quarlin_tile_store* tile_store_new(uint32_t slots);
void tile_store_free(quarlin_tile_store* store);

// Number of slots; 0 for no store.
uint32_t tile_store_slots(const quarlin_tile_store* store);

// The tile in slot index and its size in bytes, or nullptr when the slot is empty, the index
// lies beyond the store, or there is no store.
const uint8_t* tile_store_get(const quarlin_tile_store* store, uint32_t index, size_t* size);

// Stores a copy of size bytes in slot index, replacing (and freeing) what the slot held. False,
// with the slot unchanged, when there is no store, the index lies beyond it, or memory is short.
bool tile_store_put(quarlin_tile_store* store, uint32_t index, const uint8_t* data, size_t size);

}  // namespace quarlin
