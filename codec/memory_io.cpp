// Memory source and sink: a stream in a caller's buffer. Every decode or encode starts again at
// the buffer's beginning, which is what the codec benchmark relies on when it repeats a pass.
#include <algorithm>
#include <climits>
#include <new>
#include <type_traits>

#include "quarlin_internal.h"

namespace {

struct memory_source {
  quarlin_source pub;
  const uint8_t* buffer;
  size_t length;
};

struct memory_destination {
  quarlin_destination pub;
  uint8_t* buffer;
  size_t size;
};

static_assert(std::is_standard_layout_v<memory_source>);
static_assert(std::is_standard_layout_v<memory_destination>);

// The window counters are 32-bit; a buffer beyond that is used up to INT32_MAX bytes.
int32_t clamp32(size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)); }

void source_init(quarlin_source* src) {
  auto* self = reinterpret_cast<memory_source*>(src);
  const size_t usable = static_cast<size_t>(clamp32(self->length));
  src->next_byte = self->buffer;
  src->end = self->buffer + usable;
  src->total_in = clamp32(usable);
}

int source_fill(quarlin_source* src, int32_t tofill) { return quarlin::available(src) >= tofill; }

void source_skip(quarlin_source* src, int32_t n) {
  if (n > 0) src->next_byte += std::min(n, quarlin::available(src));
}

void source_term(quarlin_source*) {}

void destination_init(quarlin_destination* dst) {
  auto* self = reinterpret_cast<memory_destination*>(dst);
  dst->next_byte = self->buffer;
  dst->free_bytes = clamp32(self->size);
  dst->total_out = 0;
}

// A memory sink cannot make room: the encoder ends with "destination buffer too small".
int destination_flush(quarlin_destination*) { return 0; }

void destination_term(quarlin_destination* dst) {
  auto* self = reinterpret_cast<memory_destination*>(dst);
  dst->total_out = static_cast<int32_t>(dst->next_byte - self->buffer);
}

}  // namespace

extern "C" {

quarlin_source* quarlin_memory_source_new(const uint8_t* buffer, size_t length) noexcept {
  auto* self = new (std::nothrow) memory_source{};
  if (!self) return nullptr;
  self->buffer = buffer;
  self->length = buffer ? length : 0;
  self->pub.init_source = source_init;
  self->pub.fill_input = source_fill;
  self->pub.term_source = source_term;
  self->pub.skip_input = source_skip;
  source_init(&self->pub);
  return &self->pub;
}

void quarlin_memory_source_free(quarlin_source* src) noexcept {
  delete reinterpret_cast<memory_source*>(src);
}

quarlin_destination* quarlin_memory_destination_new(uint8_t* buffer, size_t size) noexcept {
  auto* self = new (std::nothrow) memory_destination{};
  if (!self) return nullptr;
  self->buffer = buffer;
  self->size = buffer ? size : 0;
  self->pub.init_destination = destination_init;
  self->pub.flush_output = destination_flush;
  self->pub.term_destination = destination_term;
  destination_init(&self->pub);
  return &self->pub;
}

void quarlin_memory_destination_free(quarlin_destination* dst) noexcept {
  delete reinterpret_cast<memory_destination*>(dst);
}

}  // extern "C"
