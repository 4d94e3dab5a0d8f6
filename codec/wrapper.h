// Payload wrappers: the sources and sinks that sit between a codec and the caller's source or
// sink for the length of one stream, and turn the codec's byte stream into the framing of the
// payload (chunks without entropy back-end, compressed blocks with one).
#pragma once

#include <cstddef>

#include "quarlin_internal.h"

// A wrapper is either a source or a sink; the other half stays unused. Concrete wrappers start
// with this struct, so the operations find their state from the quarlin_source or
// quarlin_destination pointer they are given.
struct quarlin_wrapper {
  quarlin_source source;
  quarlin_destination destination;
  quarlin_source* underlying_source;
  quarlin_destination* underlying_destination;
  void (*destroy)(quarlin_wrapper* self);
};

namespace quarlin {

template <typename T>
T* owner_of(quarlin_source* src) {
  return reinterpret_cast<T*>(src);
}

template <typename T>
T* owner_of(quarlin_destination* dst) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(dst) -
                              offsetof(quarlin_wrapper, destination));
}

// Each returns nullptr when memory is short.
quarlin_wrapper* make_framed_source();
quarlin_wrapper* make_framed_sink();
quarlin_wrapper* make_entropy_source(const entropy_backend* backend);
quarlin_wrapper* make_entropy_sink(const entropy_backend* backend);

inline void destroy_wrapper(quarlin_wrapper* w) {
  if (w) w->destroy(w);
}

// Copies payload bytes of a framed source straight from its underlying source into out while
// its own window is empty, so that large reads ("Raw") skip the intermediate buffer. Returns
// the bytes copied; 0 when src is no framed source or its window holds bytes.
size_t framed_read_direct(quarlin_source* src, uint8_t* out, size_t n);

// One read from a socket source straight into out, for up to n bytes the caller knows belong
// to the stream, while the source holds nothing read ahead: the count (0 when the peer closed
// or src is no socket source with an empty buffer). Failed reads abandon the decode as a fill
// would.
int32_t socket_read_direct(quarlin_source* src, uint8_t* out, int32_t n);

// Reads a little-endian 32-bit word of the caller's stream; false when the source cannot
// deliver 4 more bytes.
bool try_read_i32(quarlin_source* src, int32_t* value);

// A payload's end marker has been read: a codec may still ask for input this many times (it
// gets what is left) before the decode is abandoned with 13. Shared by the framed and the
// entropy source so that both end a stream alike.
constexpr int tolerated_requests_after_end = 100;

inline int request_after_end(quarlin_source* src, int& ended_requests, int32_t tofill) {
  // "As many as fit" cannot be served any more either.
  if (ended_requests > tolerated_requests_after_end && (tofill == 0 || available(src) < tofill)) {
    report("error: underflow: eof reached and tofill=%d", tofill);
    abort_with(src->ctx, QUARLIN_INPUT_ENDED);
  }
  ++ended_requests;
  return 1;
}

}  // namespace quarlin
