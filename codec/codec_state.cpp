/*
 * Creates and frees a context's codec state, and makes its libjpeg objects and row buffer on
 * demand. make_compress and make_decompress create each object once and set a flag, so
 * codec_state_free destroys only what was made.
 */
#include "codec_state.h"

#include <cstdlib>
#include <new>

namespace quarlin {

quarlin_codec_state* codec_state_new() noexcept {
  // Value-initialisation zeroes the flags, pointers and tile slots, so freeing a fresh state is
  // valid.
  auto* state = new (std::nothrow) quarlin_codec_state{};
  if (!state) return nullptr;
  jpeg_state& j = state->jpeg;
  init_error_target(&j.compress_error);
  init_error_target(&j.decompress_error);
  init_source_manager(&j.source);
  init_destination_manager(&j.destination);
  // The encoder's defaults at each depth.
  state->extended_colorcell16 = {9, 12};
  state->extended_colorcell32 = {12, 16};
  return state;
}

void codec_state_free(quarlin_codec_state* state) noexcept {
  if (!state) return;
  jpeg_state& j = state->jpeg;
  if (j.compress_made) jpeg_destroy_compress(&j.compress);
  if (j.decompress_made) jpeg_destroy_decompress(&j.decompress);
  std::free(j.lines);
  for (oskel_tile_decompressor* t : state->oskel_jpeg.decompressors) {
    if (!t) continue;
    jpeg_destroy_decompress(&t->object);
    std::free(t->header);
    delete t;
  }
  std::free(state->lzo_work_area);
  delete state;
}

void make_compress(jpeg_state& j) {
  if (j.compress_made) return;
  // The error target is attached before creation because creation may report through it.
  j.compress.err = &j.compress_error.manager;
  jpeg_create_compress(&j.compress);
  j.compress_made = true;
}

void make_decompress(jpeg_state& j) {
  if (j.decompress_made) return;
  j.decompress.err = &j.decompress_error.manager;
  jpeg_create_decompress(&j.decompress);
  j.decompress_made = true;
}

uint8_t* jpeg_line_buffer(jpeg_state& j, size_t bytes) {
  // The buffer only grows. If realloc fails, the old buffer stays in j.lines and is still freed
  // later.
  if (bytes > j.lines_size) {
    auto* grown = static_cast<uint8_t*>(std::realloc(j.lines, bytes));
    if (!grown) return nullptr;
    j.lines = grown;
    j.lines_size = bytes;
  }
  return j.lines;
}

}  // namespace quarlin
