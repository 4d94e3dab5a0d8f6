// Payload framing without entropy back-end: the codec's bytes travel in chunks, each a signed
// 32-bit length N >= 0 and N bytes, ended by the marker -1. Chunk boundaries mean nothing to
// the codec; the sink cuts one whenever it is flushed (after every tile and whenever the codec
// needs room), the source joins them again.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "wrapper.h"

namespace quarlin {

namespace {

// A source window starts at 16 KiB. When the caller already holds more of the stream (a
// memory source), a larger window saves refills, but only up to 1 MiB so that a large stream
// in memory does not cost a second copy of itself.
constexpr int32_t initial_window = 16384;
constexpr int32_t largest_initial_window = 1 << 20;
// Pieces of a chunk at least this large are read from a socket source into their place.
constexpr int32_t direct_read_from = 65536;

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct framed_source {
  quarlin_wrapper w;
  uint8_t* buffer;
  int32_t capacity;
  int64_t chunk_left;  // bytes of the current chunk not yet taken from the underlying source
  bool ended;          // the end marker was read, or the underlying source ran dry at a chunk start
  int ended_requests;
};

struct framed_sink {
  quarlin_wrapper w;
  uint8_t* length_word;  // in the underlying sink's buffer
};

static_assert(std::is_standard_layout_v<framed_source>);
static_assert(std::is_standard_layout_v<framed_sink>);

// ---- source ----

void mark_ended(framed_source* self) {
  self->ended = true;
  self->ended_requests = 1;
}

// Reads the next chunk length. False at the end of the payload.
bool next_chunk(framed_source* self) {
  int32_t length;
  if (!try_read_i32(self->w.underlying_source, &length)) {
    report("debug: reached eof");
    mark_ended(self);
    return false;
  }
  if (length == end_marker) {
    mark_ended(self);
    return false;
  }
  if (length < 0) {
    report("error: illegal chunk length %d", length);
    abort_with(self->w.source.ctx, QUARLIN_ILLEGAL_DATA);
  }
  self->chunk_left = length;
  return true;
}

// Copies up to max payload bytes into out, reading chunk lengths as needed. Once it has copied
// at least enough bytes (and at least one) it stops rather than wait for the underlying source;
// a call that cannot add a single byte asks the underlying source, which delivers or ends the
// stream, so a codec asking again and again always gets an answer.
size_t pull(framed_source* self, uint8_t* out, size_t max, size_t enough) {
  quarlin_source* under = self->w.underlying_source;
  size_t got = 0;
  while (got < max && !self->ended) {
    if (self->chunk_left == 0) {
      next_chunk(self);
      continue;
    }
    if (available(under) == 0) {
      if (got >= enough && got > 0) break;
      const auto ask = static_cast<int32_t>(
          std::min<int64_t>({self->chunk_left, static_cast<int64_t>(max - got), max_fill}));
      // A large piece of the chunk goes from the socket straight to its place: the chunk's
      // length says the bytes are the stream's, so nothing beyond it is read.
      if (ask >= direct_read_from) {
        const int32_t n = socket_read_direct(under, out + got, ask);
        if (n > 0) {
          self->chunk_left -= n;
          got += static_cast<size_t>(n);
          continue;
        }
      }
      if (!under->fill_input(under, ask) || available(under) == 0)
        abort_with(self->w.source.ctx, QUARLIN_INPUT_ENDED);
    }
    const size_t n = static_cast<size_t>(
        std::min<int64_t>({self->chunk_left, static_cast<int64_t>(max - got), available(under)}));
    std::memcpy(out + got, under->next_byte, n);
    under->next_byte += n;
    self->chunk_left -= static_cast<int64_t>(n);
    got += n;
  }
  self->w.source.total_in = static_cast<int32_t>(static_cast<uint32_t>(self->w.source.total_in) +
                                                 static_cast<uint32_t>(got));
  return got;
}

void grow_window(framed_source* self, int32_t capacity) {
  const int32_t used = available(&self->w.source);
  const size_t offset = self->w.source.next_byte - self->buffer;
  auto* bigger = static_cast<uint8_t*>(std::realloc(self->buffer, static_cast<size_t>(capacity)));
  if (!bigger) {
    report("error: out of memory");
    abort_with(self->w.source.ctx, QUARLIN_OUT_OF_MEMORY);
  }
  self->buffer = bigger;
  self->capacity = capacity;
  self->w.source.next_byte = bigger + offset;
  self->w.source.end = bigger + offset + used;
}

void source_init(quarlin_source* src) {
  auto* self = owner_of<framed_source>(src);
  const int32_t held = available(self->w.underlying_source);
  const int32_t want =
      held > initial_window ? std::min(held, largest_initial_window) : initial_window;
  // Emptied first: growing keeps what the window holds, and nothing of an earlier stream may stay.
  src->next_byte = src->end = self->buffer;
  if (self->capacity < want) grow_window(self, want);
  src->total_in = 0;
  self->chunk_left = 0;
  self->ended = false;
  self->ended_requests = 0;
}

int source_fill(quarlin_source* src, int32_t tofill) {
  auto* self = owner_of<framed_source>(src);
  if (self->ended) return request_after_end(src, self->ended_requests, tofill);
  if (tofill > max_fill) {
    report("error: out of memory");
    abort_with(src->ctx, QUARLIN_OUT_OF_MEMORY);
  }
  if (tofill > self->capacity) {
    grow_window(self, static_cast<int32_t>(std::min<int64_t>(
                          std::max<int64_t>(2 * int64_t(self->capacity), tofill), max_fill)));
    report("debug: realloced memory\n");
  }
  const int32_t held = available(src);
  if (tofill != 0 && held >= tofill) return 1;
  if (held > 0 && src->next_byte != self->buffer) {
    report("debug: moving %d bytes\n", held);
    std::memmove(self->buffer, src->next_byte, static_cast<size_t>(held));
  }
  src->next_byte = self->buffer;
  src->end = self->buffer + held;
  const size_t room = static_cast<size_t>(self->capacity - held);
  const size_t enough =
      static_cast<size_t>(std::max(tofill, 1) - std::min(held, std::max(tofill, 1)));
  src->end += pull(self, self->buffer + held, room, enough);
  return 1;
}

void source_skip(quarlin_source* src, int32_t n) {
  auto* self = owner_of<framed_source>(src);
  if (n <= 0) return;
  const int32_t from_window = std::min(n, available(src));
  src->next_byte += from_window;
  int64_t left = n - from_window;
  quarlin_source* under = self->w.underlying_source;
  while (left > 0 && !self->ended) {
    if (self->chunk_left == 0) {
      next_chunk(self);
      continue;
    }
    if (available(under) == 0 && (!under->fill_input(under, 1) || available(under) == 0)) {
      mark_ended(self);
      break;
    }
    const int64_t k = std::min<int64_t>({left, self->chunk_left, available(under)});
    under->next_byte += k;
    self->chunk_left -= k;
    left -= k;
  }
}

// Discards the rest of the payload through the end marker, so that the caller's source is
// positioned right after the stream whatever the codec left unread, then ends the caller's
// source. It runs on the error path too; a failure while discarding does not keep the caller's
// source from being ended.
void source_term(quarlin_source* src) {
  auto* self = owner_of<framed_source>(src);
  try {
    src->next_byte = src->end;
    while (!self->ended) source_skip(src, INT32_MAX);
  } catch (const Abort&) {
  }
  src->next_byte = src->end = self->buffer;
  self->w.underlying_source->term_source(self->w.underlying_source);
}

void source_destroy(quarlin_wrapper* w) {
  auto* self = reinterpret_cast<framed_source*>(w);
  std::free(self->buffer);
  delete self;
}

// ---- sink ----

// Opens a chunk at the underlying sink's next_byte: 4 bytes for its length, the window after.
void open_chunk(framed_sink* self) {
  quarlin_destination* under = self->w.underlying_destination;
  reserve(under, 4);
  self->length_word = under->next_byte;
  self->w.destination.next_byte = under->next_byte + 4;
  self->w.destination.free_bytes = under->free_bytes - 4;
}

// Writes the chunk's length and hands the bytes written so far to the underlying sink.
void close_chunk(framed_sink* self) {
  quarlin_destination* under = self->w.underlying_destination;
  const auto count = static_cast<uint32_t>(self->w.destination.next_byte - (self->length_word + 4));
  store_le32(self->length_word, count);
  under->next_byte = self->w.destination.next_byte;
  under->free_bytes = self->w.destination.free_bytes;
}

void sink_init(quarlin_destination* dst) {
  auto* self = owner_of<framed_sink>(dst);
  dst->total_out = 0;
  open_chunk(self);
}

int sink_flush(quarlin_destination* dst) {
  auto* self = owner_of<framed_sink>(dst);
  close_chunk(self);
  quarlin_destination* under = self->w.underlying_destination;
  const int drained = under->flush_output(under);
  open_chunk(self);
  return drained;
}

void sink_term(quarlin_destination* dst) {
  auto* self = owner_of<framed_sink>(dst);
  close_chunk(self);
  quarlin_destination* under = self->w.underlying_destination;
  put_u32le(under, static_cast<uint32_t>(end_marker));
  under->term_destination(under);
  dst->total_out = under->total_out;
}

void sink_destroy(quarlin_wrapper* w) { delete reinterpret_cast<framed_sink*>(w); }

}  // namespace

bool try_read_i32(quarlin_source* src, int32_t* value) {
  if (available(src) < 4 && (!src->fill_input(src, 4) || available(src) < 4)) return false;
  const uint8_t* p = src->next_byte;
  src->next_byte += 4;
  *value = static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                (uint32_t(p[3]) << 24));
  return true;
}

size_t framed_read_direct(quarlin_source* src, uint8_t* out, size_t n) {
  if (src->fill_input != source_fill || available(src) != 0) return 0;
  auto* self = owner_of<framed_source>(src);
  return pull(self, out, n, n);
}

quarlin_wrapper* make_framed_source() {
  auto* self = new (std::nothrow) framed_source{};
  if (!self) return nullptr;
  self->buffer = static_cast<uint8_t*>(std::malloc(initial_window));
  if (!self->buffer) {
    delete self;
    return nullptr;
  }
  self->capacity = initial_window;
  self->w.source.init_source = source_init;
  self->w.source.fill_input = source_fill;
  self->w.source.term_source = source_term;
  self->w.source.skip_input = source_skip;
  self->w.destroy = source_destroy;
  return &self->w;
}

quarlin_wrapper* make_framed_sink() {
  auto* self = new (std::nothrow) framed_sink{};
  if (!self) return nullptr;
  self->w.destination.init_destination = sink_init;
  self->w.destination.flush_output = sink_flush;
  self->w.destination.term_destination = sink_term;
  self->w.destroy = sink_destroy;
  return &self->w;
}

}  // namespace quarlin
