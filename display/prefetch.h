#pragma once

#include <cstdint>

// Starts fetching the cache line a little ahead of p for writing. Framebuffer rows are mostly
// not in the cache when a decoder writes them; without asking ahead each store stream waits
// for its lines one by one. Asking past the end of a row is harmless: a prefetch never faults.
// Always inlined, so that files built for a wider instruction set leave no copy of their own.
[[gnu::always_inline]] inline void PrefetchForWrite(const uint8_t* p) {
  constexpr uintptr_t kAhead = 1024;
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + kAhead), 1, 3);
}
