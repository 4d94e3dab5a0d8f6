// "Oskel JPEG" decoders: 32 x 32 tiles, each a flag byte and the bare data of one baseline scan.
// The flag byte selects a quality and a sampling layout; the decoder generates the headers
// libjpeg would write for them (SOI through SOS) and reads those before the tile's scan data.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec_state.h"
#include "jpeg.h"
#include "oskel_tiles.h"

namespace quarlin {
namespace {

constexpr int qualities[16] = {10, 15, 20, 25, 30, 35, 40, 45, 50, 56, 60, 68, 74, 80, 86, 92};
constexpr size_t header_capacity = 32768;
constexpr uint8_t tile_reference = 0x80;

// The headers libjpeg writes for a 32 x 32 image with these flags, up to and including SOS.
// Returns 0 or the result code of the failure.
int generate_header(jpeg_state& j, uint8_t flags, uint8_t* buffer, size_t* length) {
  if (setjmp(j.compress_error.jump)) {
    if (j.compress_made) jpeg_abort_compress(&j.compress);
    return j.compress_error.code;
  }
  make_compress(j);
  jpeg_compress_struct& c = j.compress;
  jpeg_destination_mgr memory;
  init_memory_destination(&memory, buffer, header_capacity);
  c.dest = &memory;
  c.image_width = oskel_tile;
  c.image_height = oskel_tile;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  c.data_precision = 8;
  jpeg_set_defaults(&c);
  const int layout = (flags >> 4) & 3;
  if (layout == 3) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_set_quality(&c, qualities[flags & 15], TRUE);
  if (layout != 3) {
    static const int h_factor[3] = {1, 2, 2}, v_factor[3] = {1, 1, 2};
    c.comp_info[0].h_samp_factor = h_factor[layout];
    c.comp_info[0].v_samp_factor = v_factor[layout];
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  uint8_t zeros[oskel_tile * 3] = {};
  JSAMPROW row[1] = {zeros};
  jpeg_write_scanlines(&c, row, 1);
  *length = header_capacity - memory.free_in_buffer;
  jpeg_abort_compress(&c);
  c.dest = nullptr;
  return QUARLIN_OK;
}

// Returns the context's decompressor for the flags, made on first use, or a result code in *code.
oskel_tile_decompressor* decompressor_for(quarlin_codec_state& state, uint8_t flags, int* code) {
  oskel_tile_decompressor*& slot = state.oskel_jpeg.decompressors[flags];
  if (slot) return slot;
  jpeg_state& j = state.jpeg;
  auto* buffer = static_cast<uint8_t*>(std::malloc(header_capacity));
  if (!buffer) {
    *code = QUARLIN_OUT_OF_MEMORY;
    return nullptr;
  }
  size_t length = 0;
  *code = generate_header(j, flags, buffer, &length);
  if (*code) {
    std::free(buffer);
    return nullptr;
  }
  auto* t = new (std::nothrow) oskel_tile_decompressor{};
  auto* header = static_cast<uint8_t*>(std::realloc(buffer, length));
  if (!t || !header) {
    delete t;
    std::free(header ? header : buffer);
    *code = QUARLIN_OUT_OF_MEMORY;
    return nullptr;
  }
  t->header = header;
  t->header_length = length;
  t->object.err = &j.decompress_error.manager;
  // Creation cannot fail short of memory; it reports through the context's decompression error
  // target, whose jump the caller has armed.
  jpeg_create_decompress(&t->object);
  slot = t;
  return t;
}

}  // namespace

int oskel_jpeg_decode(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  quarlin_codec_state& state = state_of(ctx);
  jpeg_state& j = state.jpeg;
  j_decompress_ptr& active_tile = state.oskel_jpeg.active_tile;
  bind_source(&j.source, ctx);
  if (setjmp(j.decompress_error.jump)) {
    if (active_tile) jpeg_abort_decompress(active_tile);
    active_tile = nullptr;
    give_source_window(&j.source);
    abort_with(ctx, j.decompress_error.code);
  }
  quarlin_source* src = ctx->source;
  jpeg_source_mgr header_source;
  uint8_t tile_space[oskel_tile * oskel_tile * jpeg_output_bytes + 64];
  uint8_t* const tile = off_simd_grid(tile_space);
  JSAMPROW rows[4];

  int failure = QUARLIN_OK;
  for_each_oskel_tile(width, height, [&](const oskel_tile_area& a) {
    if (failure) return;
    const uint8_t flags = read_u8(src);
    if (flags & tile_reference) {
      report("error: cached tiles should not be mixed into jpeg stream");
      return;
    }
    oskel_tile_decompressor* t = decompressor_for(state, flags, &failure);
    if (!t) return;
    j_decompress_ptr d = &t->object;
    active_tile = d;
    init_memory_source(&header_source, t->header, t->header_length);
    d->src = &header_source;
    jpeg_read_header(d, FALSE);
    jpeg_calc_output_dimensions(d);
    d->out_color_space = jpeg_output_space;
    d->do_fancy_upsampling = TRUE;
    jpeg_start_decompress(d);
    // The generated headers end with SOS; the scan data follows in the stream.
    take_source_window(&j.source, ctx);
    d->src = &j.source.manager;
    while (d->output_scanline < d->output_height) {
      const JDIMENSION first = d->output_scanline;
      for (int i = 0; i < 4; ++i)
        rows[i] = tile + size_t(std::min<int>(int(first) + i, oskel_tile - 1)) * oskel_tile *
                             jpeg_output_bytes;
      const JDIMENSION got = jpeg_read_scanlines(d, rows, 4);
      for (JDIMENSION r = 0; r < got; ++r) {
        const int i = int(first + r);
        if (i < a.height)
          store_keeping_top_byte(oskel_pixel(output, width, a, i, 0), rows[r], size_t(a.width));
      }
    }
    jpeg_finish_decompress(d);
    active_tile = nullptr;
  });
  return failure;
}

}  // namespace quarlin
