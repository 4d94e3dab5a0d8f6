// Payload framing with an entropy back-end: the codec's bytes are compressed block by block.
// Each block is a signed 32-bit length N > 0 and N bytes of back-end output; the marker -1
// ends the payload. The sink buffers the codec's output and compresses it on every flush; the
// source decompresses one block after another into its window.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "wrapper.h"

namespace quarlin {

namespace {

constexpr int32_t initial_output = 262144;
constexpr int32_t smallest_input = 32768;

struct entropy_source {
  quarlin_wrapper w;
  const entropy_backend* backend;
  void* state;
  uint8_t* input;
  int32_t input_capacity;
  uint8_t* output;
  int32_t output_capacity;
  bool ended;
  int ended_requests;
};

struct entropy_sink {
  quarlin_wrapper w;
  const entropy_backend* backend;
  void* state;
  uint8_t* buffer;
  int32_t capacity;  // allocated
  int32_t block;     // bytes per block for the current payload
};

static_assert(std::is_standard_layout_v<entropy_source>);
static_assert(std::is_standard_layout_v<entropy_sink>);

void out_of_memory(quarlin_ctx* ctx) {
  report("quarlin: error: out-of-memory");
  abort_with(ctx, QUARLIN_OUT_OF_MEMORY);
}

// ---- source ----

void set_output_capacity(entropy_source* self, int64_t wanted) {
  quarlin_source* src = &self->w.source;
  if (wanted > max_entropy_window) wanted = max_entropy_window;
  if (wanted <= self->output_capacity) return;
  const int32_t held = available(src);
  const size_t offset = src->next_byte - self->output;
  auto* bigger = static_cast<uint8_t*>(std::realloc(self->output, static_cast<size_t>(wanted)));
  if (!bigger) out_of_memory(src->ctx);
  self->output = bigger;
  self->output_capacity = static_cast<int32_t>(wanted);
  src->next_byte = bigger + offset;
  src->end = bigger + offset + held;
}

// Reads one block into the input buffer and decompresses it after the bytes still held in the
// window. False at the end marker.
bool next_block(entropy_source* self) {
  quarlin_source* src = &self->w.source;
  quarlin_source* under = self->w.underlying_source;
  int32_t length;
  if (!try_read_i32(under, &length) || length < 0) {
    report("debug: reached eof");
    self->ended = true;
    self->ended_requests = 1;
    return false;
  }
  if (length > max_entropy_block) {
    report("error: entropy block of %d bytes refused", length);
    abort_with(src->ctx, QUARLIN_OUT_OF_MEMORY);
  }
  if (self->input_capacity < std::max(length, smallest_input)) {
    const int32_t size = std::max(length, smallest_input);
    auto* bigger = static_cast<uint8_t*>(std::realloc(self->input, static_cast<size_t>(size)));
    if (!bigger) out_of_memory(src->ctx);
    self->input = bigger;
    self->input_capacity = size;
  }
  for (int32_t got = 0; got < length;) {
    if (available(under) == 0 &&
        (!under->fill_input(under, length - got) || available(under) == 0)) {
      report("quarlin: debug: fill_input returned 0");
      abort_with(src->ctx, QUARLIN_INPUT_ENDED);
    }
    const int32_t n = std::min(length - got, available(under));
    std::memcpy(self->input + got, under->next_byte, static_cast<size_t>(n));
    under->next_byte += n;
    got += n;
  }

  // The window's unread bytes stay at the start of the output buffer, the block lands after
  // them. The first try allows 12 times the block, then the buffer doubles up to the ceiling.
  const int32_t held = available(src);
  set_output_capacity(self, std::max<int64_t>(held + 12 * int64_t(length) + 1, initial_output));
  for (;;) {
    int32_t produced = self->output_capacity - held;
    const int rc = self->backend->decompress(&self->state, self->input, length, self->output + held,
                                             &produced);
    if (rc == QUARLIN_DESTINATION_TOO_SMALL) {
      if (self->output_capacity >= max_entropy_window) {
        report("error: entropy block needs more than %d bytes", max_entropy_window);
        abort_with(src->ctx, QUARLIN_OUT_OF_MEMORY);
      }
      set_output_capacity(self, 2 * int64_t(self->output_capacity));
      continue;
    }
    if (rc != 0 || produced < 0 || produced > self->output_capacity - held) {
      const char* text = quarlin_error_string(rc);
      report("error while decompressing block: %s", text ? text : "");
      abort_with(src->ctx, QUARLIN_ENTROPY_FAILED);
    }
    src->end = self->output + held + produced;
    src->total_in = static_cast<int32_t>(static_cast<uint32_t>(src->total_in) +
                                         static_cast<uint32_t>(produced));
    return true;
  }
}

void source_init(quarlin_source* src) {
  auto* self = owner_of<entropy_source>(src);
  src->next_byte = src->end = self->output;
  src->total_in = 0;
  self->ended = false;
  self->ended_requests = 0;
  if (self->backend->begin_payload) self->backend->begin_payload(&self->state);
}

// Blocks are decompressed until the request is met: a back-end may cut its blocks anywhere,
// so one request can span several of them. A request for "as many as fit" always adds a block
// (or reaches the end), so a codec that asks again is never handed the same window.
int source_fill(quarlin_source* src, int32_t tofill) {
  auto* self = owner_of<entropy_source>(src);
  if (self->ended) return request_after_end(src, self->ended_requests, tofill);
  if (tofill > max_fill) out_of_memory(src->ctx);
  if (tofill > 0 && available(src) >= tofill) return 1;
  const int64_t goal = tofill > 0 ? tofill : int64_t(available(src)) + 1;
  while (available(src) < goal) {
    const int32_t held = available(src);
    if (held > 0) std::memmove(self->output, src->next_byte, static_cast<size_t>(held));
    src->next_byte = self->output;
    src->end = self->output + held;
    if (!next_block(self)) break;
  }
  if (!self->ended && available(src) < tofill) {
    report("error: internal error src_avail_in( src ) < num_bytes: %d < %d", available(src),
           tofill);
    abort_with(src->ctx, QUARLIN_INPUT_ENDED);
  }
  return 1;
}

void source_skip(quarlin_source* src, int32_t n) {
  while (n > 0) {
    if (available(src) == 0) {
      source_fill(src, 1);
      if (available(src) == 0) return;
    }
    const int32_t k = std::min(n, available(src));
    src->next_byte += k;
    n -= k;
  }
}

// Discards the remaining blocks without decompressing them, through the end marker, then ends
// the caller's source (also when discarding fails).
void source_term(quarlin_source* src) {
  auto* self = owner_of<entropy_source>(src);
  quarlin_source* under = self->w.underlying_source;
  try {
    while (!self->ended) {
      int32_t length;
      if (!try_read_i32(under, &length) || length < 0) break;
      while (length > 0) {
        if (available(under) == 0 && (!under->fill_input(under, 1) || available(under) == 0)) break;
        const int32_t k = std::min(length, available(under));
        under->next_byte += k;
        length -= k;
      }
      if (length > 0) break;
    }
  } catch (const Abort&) {
  }
  self->ended = true;
  src->next_byte = src->end = self->output;
  under->term_source(under);
}

void source_destroy(quarlin_wrapper* w) {
  auto* self = reinterpret_cast<entropy_source*>(w);
  if (self->backend->release) self->backend->release(self->state);
  std::free(self->input);
  std::free(self->output);
  delete self;
}

// ---- sink ----

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Compresses what the window holds into the underlying sink. Returns the back-end's result.
int compress_window(entropy_sink* self, int last) {
  quarlin_destination* dst = &self->w.destination;
  quarlin_destination* under = self->w.underlying_destination;
  if (under->free_bytes < 4) under->flush_output(under);
  const int32_t room = std::max(under->free_bytes - 4, 0);
  int32_t written = room;
  const auto count = static_cast<int32_t>(dst->next_byte - self->buffer);
  const int rc = self->backend->compress(dst->ctx, &self->state, under, self->buffer, count,
                                         under->free_bytes >= 4 ? under->next_byte + 4 : nullptr,
                                         &written, last);
  if (rc != 0) {
    report("error: compress_func returned error");
    return rc;
  }
  dst->next_byte = self->buffer;
  dst->free_bytes = self->block;
  if (written > 0) {
    // A back-end that writes its own blocks reports 0, so a count beyond the room it was given
    // (re-read: under may have moved) is a back-end fault, not a stream property.
    if (written > under->free_bytes - 4) abort_with(dst->ctx, QUARLIN_GENERAL_ERROR);
    store_le32(under->next_byte, static_cast<uint32_t>(written));
    under->next_byte += written + 4;
    under->free_bytes -= written + 4;
    under->flush_output(under);
  }
  return 0;
}

void sink_init(quarlin_destination* dst) {
  auto* self = owner_of<entropy_sink>(dst);
  quarlin_destination* under = self->w.underlying_destination;
  // Blocks of half the underlying sink's capacity keep each one well within the room left for
  // its compressed form; they never exceed entropy_sink_block, so a decoder's ceilings hold.
  const int64_t half = (int64_t(under->total_out) + under->free_bytes) / 2;
  const auto block = static_cast<int32_t>(std::clamp<int64_t>(half, 0, entropy_sink_block));
  if (block > self->capacity) {
    auto* bigger = static_cast<uint8_t*>(std::realloc(self->buffer, static_cast<size_t>(block)));
    if (!bigger) out_of_memory(dst->ctx);
    self->buffer = bigger;
    self->capacity = block;
  }
  self->block = block;
  dst->next_byte = self->buffer;
  dst->free_bytes = block;
  dst->total_out = 0;
}

int sink_flush(quarlin_destination* dst) {
  return compress_window(owner_of<entropy_sink>(dst), 0) == 0;
}

// A payload whose last block cannot be compressed would silently lose the codec's tail, so the
// encode ends with "destination buffer too small" instead of writing the end marker.
void sink_term(quarlin_destination* dst) {
  auto* self = owner_of<entropy_sink>(dst);
  if (compress_window(self, 1) != 0) abort_with(dst->ctx, QUARLIN_DESTINATION_TOO_SMALL);
  quarlin_destination* under = self->w.underlying_destination;
  put_u32le(under, static_cast<uint32_t>(end_marker));
  under->term_destination(under);
  dst->total_out = under->total_out;
}

void sink_destroy(quarlin_wrapper* w) {
  auto* self = reinterpret_cast<entropy_sink*>(w);
  if (self->backend->release) self->backend->release(self->state);
  std::free(self->buffer);
  delete self;
}

}  // namespace

quarlin_wrapper* make_entropy_source(const entropy_backend* backend) {
  auto* self = new (std::nothrow) entropy_source{};
  if (!self) return nullptr;
  self->output = static_cast<uint8_t*>(std::malloc(initial_output));
  if (!self->output) {
    delete self;
    return nullptr;
  }
  self->output_capacity = initial_output;
  self->backend = backend;
  self->w.source.init_source = source_init;
  self->w.source.fill_input = source_fill;
  self->w.source.term_source = source_term;
  self->w.source.skip_input = source_skip;
  self->w.destroy = source_destroy;
  return &self->w;
}

quarlin_wrapper* make_entropy_sink(const entropy_backend* backend) {
  auto* self = new (std::nothrow) entropy_sink{};
  if (!self) return nullptr;
  self->backend = backend;
  self->w.destination.init_destination = sink_init;
  self->w.destination.flush_output = sink_flush;
  self->w.destination.term_destination = sink_term;
  self->w.destroy = sink_destroy;
  return &self->w;
}

}  // namespace quarlin
