// Socket sources and sink. A socket source reads ahead greedily (a stream costs few system
// calls), so the session variant hands what it read beyond the stream back to the session's
// left-over buffer, from which the session's own reads continue.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "quarlin_internal.h"

namespace {

using quarlin::abort_with;
using quarlin::available;
using quarlin::report;

// How long a would-block without idle callback waits for the socket before trying again.
constexpr int would_block_wait_ms = 100;

struct socket_source {
  quarlin_source pub;
  uint8_t* buffer;
  int32_t size;   // allocated
  int32_t limit;  // most bytes held at once
  int fd;
  void* tls;
  quarlin_tls_read_fn tls_read;
  quarlin_idle_fn idle;
  void* idle_user;
  // The session's left-over buffer (session variant only).
  bool session;
  uint8_t* leftover_start;
  uint8_t** leftover_pos;
  int leftover_size;
  int* leftover_count;
};

struct socket_destination {
  quarlin_destination pub;
  uint8_t* buffer;
  int32_t capacity;
  uint8_t* send_pos;
  int fd;
  quarlin_idle_fn idle;
  void* idle_user;
  void* tls;
  quarlin_tls_write_fn tls_write;
  std::chrono::steady_clock::time_point started;
  double send_ms;
  double encode_ms;
  // The stream was given up and the receiver told so with the urgent byte: the rest of it is
  // dropped, also the bytes that ending the stream would flush, so that the idle callback is
  // not asked again and no second cancel request follows.
  bool cancelled;
};

static_assert(std::is_standard_layout_v<socket_source>);
static_assert(std::is_standard_layout_v<socket_destination>);

int32_t add32(int32_t total, int64_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(n));
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

void wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  ::poll(&p, 1, would_block_wait_ms);
}

// ---- sources ----

void source_init(quarlin_source* src) {
  auto* self = reinterpret_cast<socket_source*>(src);
  src->next_byte = src->end = self->buffer;
  src->total_in = 0;
  if (!self->session) return;
  // Take over what the session had buffered: it comes before anything still on the socket.
  const int count = std::clamp(*self->leftover_count, 0, static_cast<int>(self->size));
  if (count > 0) std::memmove(self->buffer, *self->leftover_pos, static_cast<size_t>(count));
  src->end = self->buffer + count;
  src->total_in = count;
  *self->leftover_count = 0;
  *self->leftover_pos = self->leftover_start;
}

// One read of up to want bytes into `into`, waiting while the socket has nothing: the count,
// or 0 when the peer closed. A failed read abandons the decode with 11.
int32_t receive(socket_source* self, uint8_t* into, int32_t want) {
  for (;;) {
    int blocked = 0;
    int n;
    if (self->tls_read) {
      n = self->tls_read(self->tls, into, want, &blocked);
    } else {
      n = static_cast<int>(::recv(self->fd, into, static_cast<size_t>(want), 0));
      if (n < 0) blocked = would_block(errno) || errno == EINTR;
    }
    if (n >= 0) return n;
    if (!blocked) {
      self->fd = -1;
      report("error: read");
      abort_with(self->pub.ctx, QUARLIN_READ_FAILED);
    }
    if (self->idle)
      self->idle(self->idle_user);
    else
      wait_for(self->fd, POLLIN);
  }
}

int source_fill(quarlin_source* src, int32_t tofill) {
  auto* self = reinterpret_cast<socket_source*>(src);
  if (self->fd < 0) {
    report("quarlin: error: fd < 0");
    abort_with(src->ctx, QUARLIN_TRANSFER_CANCELLED);
  }
  int32_t held = available(src);
  if (tofill != 0 && held >= tofill) return 1;
  if (held > 0 && src->next_byte != self->buffer)
    std::memmove(self->buffer, src->next_byte, static_cast<size_t>(held));
  src->next_byte = self->buffer;
  src->end = self->buffer + held;
  int32_t want = std::max(self->limit - held, 0);
  for (;;) {
    if (want == 0) return 1;
    if (held > tofill) {
      pollfd p{self->fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return 1;
    }
    const int32_t n = receive(self, const_cast<uint8_t*>(src->end), want);
    if (n == 0) {
      report("debug: eof");
      return held >= tofill;
    }
    src->end += n;
    held += n;
    want -= n;
    src->total_in = add32(src->total_in, n);
    if (held >= tofill) return 1;
  }
}

}  // namespace

namespace quarlin {

int32_t socket_read_direct(quarlin_source* src, uint8_t* out, int32_t n) {
  if (src->fill_input != source_fill || available(src) != 0 || n <= 0) return 0;
  auto* self = reinterpret_cast<socket_source*>(src);
  if (self->fd < 0) {
    report("quarlin: error: fd < 0");
    abort_with(src->ctx, QUARLIN_TRANSFER_CANCELLED);
  }
  const int32_t got = receive(self, out, n);
  if (got == 0) report("debug: eof");
  src->total_in = add32(src->total_in, got);
  return got;
}

}  // namespace quarlin

namespace {

void source_skip(quarlin_source* src, int32_t n) {
  auto* self = reinterpret_cast<socket_source*>(src);
  while (n > 0) {
    if (available(src) == 0 && (!source_fill(src, std::min(n, self->limit)) || available(src) == 0))
      return;
    const int32_t k = std::min(n, available(src));
    src->next_byte += k;
    n -= k;
  }
}

void source_term(quarlin_source*) {}

// Whatever is still unread followed the stream on the connection: it goes back to the start
// of the left-over buffer, where the session's next read finds it.
void session_source_term(quarlin_source* src) {
  auto* self = reinterpret_cast<socket_source*>(src);
  const int count = std::min(available(src), self->leftover_size);
  if (count > 0) std::memmove(self->leftover_start, src->next_byte, static_cast<size_t>(count));
  *self->leftover_pos = self->leftover_start;
  *self->leftover_count = count;
  src->next_byte = src->end = self->buffer;
}

socket_source* new_source(int size, int limit, int fd, void* tls, quarlin_tls_read_fn tls_read) {
  if (size <= 0 || limit <= 0) return nullptr;
  auto* self = new (std::nothrow) socket_source{};
  if (!self) return nullptr;
  self->buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (!self->buffer) {
    delete self;
    return nullptr;
  }
  self->size = size;
  self->limit = limit;
  self->fd = fd;
  self->tls = tls;
  self->tls_read = tls_read;
  self->pub.init_source = source_init;
  self->pub.fill_input = source_fill;
  self->pub.term_source = source_term;
  self->pub.skip_input = source_skip;
  self->pub.next_byte = self->pub.end = self->buffer;
  return self;
}

// ---- sink ----

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void send_all(socket_destination* self, const uint8_t* p, size_t n) {
  quarlin_destination* dst = &self->pub;
  if (self->cancelled) return;
  const auto started = std::chrono::steady_clock::now();
  while (n > 0) {
    int blocked = 0;
    int sent;
    const int chunk = static_cast<int>(std::min<size_t>(n, INT32_MAX));
    if (self->tls_write) {
      sent = self->tls_write(self->tls, p, chunk, &blocked);
    } else {
      sent = self->fd < 0
                 ? -1
                 : static_cast<int>(::send(self->fd, p, static_cast<size_t>(chunk), MSG_NOSIGNAL));
      if (sent < 0) blocked = self->fd >= 0 && (would_block(errno) || errno == EINTR);
    }
    if (sent > 0) {
      p += sent;
      n -= static_cast<size_t>(sent);
      dst->total_out = add32(dst->total_out, sent);
      continue;
    }
    if (!blocked) {
      self->fd = -1;
      abort_with(dst->ctx, QUARLIN_CLIENT_GONE);
    }
    report("quarlin: debug: would block");
    if (self->idle && !self->idle(self->idle_user)) {
      // The receiver learns of the cancellation from one urgent byte.
      const uint8_t cancel = 0;
      while (::send(self->fd, &cancel, 1, MSG_OOB | MSG_NOSIGNAL) < 0 && would_block(errno))
        wait_for(self->fd, POLLOUT);
      report("quarlin: debug: send cancel request, total_out=%d", dst->total_out);
      self->cancelled = true;
      abort_with(dst->ctx, QUARLIN_TRANSFER_CANCELLED);
    }
    if (!self->idle) wait_for(self->fd, POLLOUT);
  }
  self->send_ms += ms_since(started);
}

void destination_init(quarlin_destination* dst) {
  auto* self = reinterpret_cast<socket_destination*>(dst);
  dst->next_byte = self->send_pos = self->buffer;
  dst->free_bytes = self->capacity;
  dst->total_out = 0;
  self->started = std::chrono::steady_clock::now();
  self->send_ms = 0;
  self->cancelled = false;
}

int destination_flush(quarlin_destination* dst) {
  auto* self = reinterpret_cast<socket_destination*>(dst);
  send_all(self, self->send_pos, static_cast<size_t>(dst->next_byte - self->send_pos));
  dst->next_byte = self->send_pos = self->buffer;
  dst->free_bytes = self->capacity;
  return 1;
}

void destination_term(quarlin_destination* dst) {
  auto* self = reinterpret_cast<socket_destination*>(dst);
  destination_flush(dst);
  self->encode_ms = ms_since(self->started) - self->send_ms;
}

}  // namespace

extern "C" {

quarlin_source* quarlin_socket_source_new(int capacity, int fd, void* tls,
                                          quarlin_tls_read_fn tls_read) noexcept {
  socket_source* self = new_source(capacity, capacity, fd, tls, tls_read);
  return self ? &self->pub : nullptr;
}

// The buffer is as large as the left-over buffer, and the source never holds more than fits
// back there, so neither the take-over nor the hand-back can overflow.
quarlin_source* quarlin_session_socket_source_new(int capacity, int fd, uint8_t* leftover_start,
                                                  uint8_t** leftover_pos, int leftover_size,
                                                  int* leftover_count, quarlin_idle_fn idle,
                                                  void* idle_user, void* tls,
                                                  quarlin_tls_read_fn tls_read) noexcept {
  if (!leftover_start || !leftover_pos || !leftover_count || leftover_size <= 0) return nullptr;
  socket_source* self =
      new_source(leftover_size, std::min(capacity, leftover_size), fd, tls, tls_read);
  if (!self) return nullptr;
  self->session = true;
  self->leftover_start = leftover_start;
  self->leftover_pos = leftover_pos;
  self->leftover_size = leftover_size;
  self->leftover_count = leftover_count;
  self->idle = idle;
  self->idle_user = idle_user;
  self->pub.term_source = session_source_term;
  return &self->pub;
}

void quarlin_socket_source_set_fd(quarlin_source* src, int fd) noexcept {
  if (src) reinterpret_cast<socket_source*>(src)->fd = fd;
}

void quarlin_socket_source_free(quarlin_source* src) noexcept {
  if (!src) return;
  auto* self = reinterpret_cast<socket_source*>(src);
  std::free(self->buffer);
  delete self;
}

quarlin_destination* quarlin_socket_destination_new(int capacity, int fd, quarlin_idle_fn idle,
                                                    void* idle_user, void* tls,
                                                    quarlin_tls_write_fn tls_write) noexcept {
  if (capacity <= 0) return nullptr;
  auto* self = new (std::nothrow) socket_destination{};
  if (!self) return nullptr;
  self->buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
  if (!self->buffer) {
    delete self;
    return nullptr;
  }
  self->capacity = capacity;
  self->fd = fd;
  self->idle = idle;
  self->idle_user = idle_user;
  self->tls = tls;
  self->tls_write = tls_write;
  self->pub.init_destination = destination_init;
  self->pub.flush_output = destination_flush;
  self->pub.term_destination = destination_term;
  destination_init(&self->pub);
  return &self->pub;
}

void quarlin_socket_destination_free(quarlin_destination* dst) noexcept {
  if (!dst) return;
  auto* self = reinterpret_cast<socket_destination*>(dst);
  std::free(self->buffer);
  delete self;
}

double quarlin_socket_destination_encode_ms(const quarlin_destination* dst) noexcept {
  return dst ? reinterpret_cast<const socket_destination*>(dst)->encode_ms : 0.0;
}

}  // extern "C"
