#pragma once

#include <cstdint>

// Starts fetching the cache line at an address for writing; a prefetch never faults, so the
// address may lie anywhere.
[[gnu::always_inline]] inline void PrefetchLineForWrite(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 1, 3);
}

// Starts fetching the cache line a little ahead of p for writing. Framebuffer rows are mostly
// not in the cache when a decoder writes them; without asking ahead each store stream waits
// for its lines one by one. Asking past the end of a row is harmless: a prefetch never faults.
// Always inlined, so that files built for a wider instruction set leave no copy of their own.
[[gnu::always_inline]] inline void PrefetchForWrite(const uint8_t* p) {
  constexpr uintptr_t kAhead = 1024;
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(p) + kAhead);
}
