/*
 * Connects libjpeg to the Quarlin streams. Its error-manager callbacks send messages to the
 * diagnostic hook and turn fatal errors into a longjmp that carries a result code. The source and
 * destination managers lend libjpeg the current window of the context's Quarlin source or
 * destination. They write the position back before every fill, skip, flush and end, so both sides
 * always agree on how far the data has been read or written. Calls into the Quarlin stream run
 * inside guarded, so a failure there takes the same jump. The memory managers serve fixed blocks
 * of bytes, and running past the end of one is fatal.
 */
#include "jpeg_io.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "boundary.h"

namespace quarlin {
namespace {

void output_message(j_common_ptr cinfo) {
  // The formatted text is passed as an argument to "%s", so any percent signs in libjpeg's message
  // are printed as they are.
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  report("%s", text);
}

void error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  jpeg_fail(cinfo, QUARLIN_ILLEGAL_DATA);
}

quarlin_jpeg_source* source_of(j_decompress_ptr cinfo) {
  return reinterpret_cast<quarlin_jpeg_source*>(cinfo->src);
}

quarlin_jpeg_destination* destination_of(j_compress_ptr cinfo) {
  // The cast holds only while manager is the first member of quarlin_jpeg_destination and
  // cinfo->dest points at it, as encode_jpeg sets it.
  return reinterpret_cast<quarlin_jpeg_destination*>(cinfo->dest);
}

// Runs an operation of the Quarlin source or sink, turning whatever it throws (its abort, or
// the failure of a caller's own source or sink) into a jump through libjpeg's error target: no
// exception may unwind through libjpeg's C frames. The jump happens after the handler has
// ended, from a frame that holds no C++ objects.
template <class Operation>
void guarded(j_common_ptr cinfo, Operation op) {
  // A zero code means op returned normally. The second function replaces a thrown zero with
  // QUARLIN_GENERAL_ERROR, so a failure can never read as success.
  const int code = guarded_call(
      [&] {
        op();
        return 0;
      },
      [](int thrown) { return thrown ? thrown : int(QUARLIN_GENERAL_ERROR); });
  if (code) jpeg_fail(cinfo, code);
}

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  quarlin_jpeg_source* self = source_of(cinfo);
  quarlin_source* src = self->ctx->source;
  // libjpeg asks for more only when it has used the whole window, and it may not have stored
  // its position back into the manager (its marker reader keeps it locally): the window's end
  // is what it has read.
  self->manager.next_input_byte += self->manager.bytes_in_buffer;
  self->manager.bytes_in_buffer = 0;
  // The window is given back before fill_input, so the Quarlin source refills from the point
  // libjpeg actually reached.
  give_source_window(self);
  guarded(reinterpret_cast<j_common_ptr>(cinfo), [&] { src->fill_input(src, 0); });
  // libjpeg takes a byte after every successful fill; an empty window is the end of the input.
  if (available(src) == 0) {
    report("error: JPEG data ended early");
    jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo), QUARLIN_INPUT_ENDED);
  }
  take_source_window(self, self->ctx);
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long n) {
  // Skips that fit inside the window only move the pointer. Longer ones go through the Quarlin
  // source.
  if (n <= 0) return;
  quarlin_jpeg_source* self = source_of(cinfo);
  if (static_cast<size_t>(n) <= self->manager.bytes_in_buffer) {
    self->manager.next_input_byte += n;
    self->manager.bytes_in_buffer -= static_cast<size_t>(n);
    return;
  }
  quarlin_source* src = self->ctx->source;
  // The read position is written back first, so the skip counts from where libjpeg stands. The
  // count is then capped to fit the 32-bit argument of skip_input.
  give_source_window(self);
  const auto count = static_cast<int32_t>(std::min<long>(n, INT32_MAX));
  guarded(reinterpret_cast<j_common_ptr>(cinfo), [&] { src->skip_input(src, count); });
  take_source_window(self, self->ctx);
}

// Writing the position back at the end lets the next reader of the Quarlin source carry on just
// after the JPEG data.
void source_term(j_decompress_ptr cinfo) { give_source_window(source_of(cinfo)); }

// libjpeg stores a byte before it checks the room left, so the window must never be empty.
void take_destination_window(j_compress_ptr cinfo) {
  quarlin_jpeg_destination* self = destination_of(cinfo);
  quarlin_destination* dst = self->ctx->destination;
  // If a flush still leaves no room, the call fails with QUARLIN_DESTINATION_TOO_SMALL rather than
  // hand libjpeg an empty window.
  if (dst->free_bytes <= 0) {
    guarded(reinterpret_cast<j_common_ptr>(cinfo), [&] { dst->flush_output(dst); });
    if (dst->free_bytes <= 0)
      jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo), QUARLIN_DESTINATION_TOO_SMALL);
  }
  self->manager.next_output_byte = dst->next_byte;
  self->manager.free_in_buffer = static_cast<size_t>(dst->free_bytes);
}

void give_destination_window(quarlin_jpeg_destination* self) {
  // The free count tells the Quarlin destination how many bytes libjpeg has written. It must be
  // stored before any flush.
  quarlin_destination* dst = self->ctx->destination;
  dst->next_byte = self->manager.next_output_byte;
  dst->free_bytes = static_cast<int32_t>(self->manager.free_in_buffer);
}

void destination_init(j_compress_ptr cinfo) { take_destination_window(cinfo); }

boolean destination_empty(j_compress_ptr cinfo) {
  quarlin_jpeg_destination* self = destination_of(cinfo);
  quarlin_destination* dst = self->ctx->destination;
  give_destination_window(self);
  guarded(reinterpret_cast<j_common_ptr>(cinfo), [&] { dst->flush_output(dst); });
  take_destination_window(cinfo);
  return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
  quarlin_jpeg_destination* self = destination_of(cinfo);
  quarlin_destination* dst = self->ctx->destination;
  // The final write-back and flush push the trailing bytes, the end-of-image marker among them,
  // out to the sink.
  give_destination_window(self);
  guarded(reinterpret_cast<j_common_ptr>(cinfo), [&] { dst->flush_output(dst); });
}

void memory_source_init(j_decompress_ptr) {}

boolean memory_source_fill(j_decompress_ptr cinfo) {
  // All the data of a memory source is already present, so a request for more means the block is
  // cut short.
  jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo), QUARLIN_ILLEGAL_DATA);
}

void memory_source_skip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  if (static_cast<size_t>(n) > cinfo->src->bytes_in_buffer)
    jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo), QUARLIN_ILLEGAL_DATA);
  cinfo->src->next_input_byte += n;
  cinfo->src->bytes_in_buffer -= static_cast<size_t>(n);
}

void memory_source_term(j_decompress_ptr) {}

void memory_destination_init(j_compress_ptr) {}

boolean memory_destination_empty(j_compress_ptr cinfo) {
  jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo), QUARLIN_GENERAL_ERROR);
}

void memory_destination_term(j_compress_ptr) {}

}  // namespace

void init_error_target(jpeg_error_target* target) {
  jpeg_std_error(&target->manager);
  target->manager.error_exit = error_exit;
  target->manager.output_message = output_message;
  // The code is cleared at setup. jpeg_fail sets it just before jumping, so the setjmp site reads
  // the code of the failure that actually happened.
  target->code = 0;
}

void jpeg_fail(j_common_ptr cinfo, int code) {
  auto* target = reinterpret_cast<jpeg_error_target*>(cinfo->err);
  target->code = code;
  std::longjmp(target->jump, 1);
}

void init_source_manager(quarlin_jpeg_source* src) {
  src->manager.init_source = source_init;
  src->manager.fill_input_buffer = source_fill;
  src->manager.skip_input_data = source_skip;
  // libjpeg's default restart-marker recovery is used.
  src->manager.resync_to_restart = jpeg_resync_to_restart;
  src->manager.term_source = source_term;
  src->manager.next_input_byte = nullptr;
  src->manager.bytes_in_buffer = 0;
  src->ctx = nullptr;
}

void init_destination_manager(quarlin_jpeg_destination* dst) {
  dst->manager.init_destination = destination_init;
  dst->manager.empty_output_buffer = destination_empty;
  dst->manager.term_destination = destination_term;
  dst->ctx = nullptr;
}

void take_source_window(quarlin_jpeg_source* src, quarlin_ctx* ctx) {
  src->ctx = ctx;
  src->manager.next_input_byte = ctx->source->next_byte;
  src->manager.bytes_in_buffer = static_cast<size_t>(available(ctx->source));
}

void give_source_window(quarlin_jpeg_source* src) {
  // A null next_input_byte means no window is held. A second call, such as the abort path after
  // source_term, therefore changes nothing.
  if (src->ctx && src->manager.next_input_byte)
    src->ctx->source->next_byte = src->manager.next_input_byte;
  src->manager.next_input_byte = nullptr;
  src->manager.bytes_in_buffer = 0;
}

void bind_source(quarlin_jpeg_source* src, quarlin_ctx* ctx) {
  src->ctx = ctx;
  src->manager.next_input_byte = nullptr;
  src->manager.bytes_in_buffer = 0;
}

void init_memory_source(jpeg_source_mgr* src, const uint8_t* data, size_t length) {
  src->init_source = memory_source_init;
  src->fill_input_buffer = memory_source_fill;
  src->skip_input_data = memory_source_skip;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = memory_source_term;
  src->next_input_byte = data;
  src->bytes_in_buffer = length;
}

void init_memory_destination(jpeg_destination_mgr* dst, uint8_t* data, size_t length) {
  dst->init_destination = memory_destination_init;
  dst->empty_output_buffer = memory_destination_empty;
  dst->term_destination = memory_destination_term;
  dst->next_output_byte = data;
  dst->free_in_buffer = length;
}

}  // namespace quarlin
