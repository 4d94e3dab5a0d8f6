// JPEG codecs: one complete JFIF datastream per tile, written and read by libjpeg through
// managers over the context's Quarlin sink and source.
#include "jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <initializer_list>

#include "codec_state.h"

namespace quarlin {
namespace {

int encode_jpeg(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height, int bytes_per_line,
                int quality, bool greyscale) {
  jpeg_state& j = state_of(ctx).jpeg;
  j.destination.ctx = ctx;
  if (setjmp(j.compress_error.jump)) {
    if (j.compress_made) jpeg_abort_compress(&j.compress);
    abort_with(ctx, j.compress_error.code);
  }
  make_compress(j);
  jpeg_compress_struct& c = j.compress;
  c.dest = &j.destination.manager;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  c.data_precision = 8;
  jpeg_set_defaults(&c);
  if (greyscale) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_set_quality(&c, quality, FALSE);
  c.optimize_coding = FALSE;

  const size_t line_size = round_up4(size_t(width) * 3);
  uint8_t* line = jpeg_line_buffer(j, line_size);
  if (!line) {
    report("error: could not reallocate linebuffer?? (line_size=%d)", int(line_size));
    jpeg_abort_compress(&c);
    return QUARLIN_OUT_OF_MEMORY;
  }
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(bytes_per_line) & ~size_t(3);
  JSAMPROW rows[1] = {line};
  for (int r = 0; r < height; ++r) {
    const uint8_t* px = pixels + size_t(r) * stride;
    uint8_t* out = line;
    for (int i = 0; i < width; ++i, px += 4, out += 3) {
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
    }
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  return QUARLIN_OK;
}

int decode_jpeg(quarlin_ctx* ctx, uint8_t* output, int width, int height) {
  jpeg_state& j = state_of(ctx).jpeg;
  bind_source(&j.source, ctx);
  if (setjmp(j.decompress_error.jump)) {
    if (j.decompress_made) jpeg_abort_decompress(&j.decompress);
    give_source_window(&j.source);
    abort_with(ctx, j.decompress_error.code);
  }
  make_decompress(j);
  jpeg_decompress_struct& d = j.decompress;
  take_source_window(&j.source, ctx);
  d.src = &j.source.manager;
  jpeg_read_header(&d, TRUE);
  jpeg_calc_output_dimensions(&d);
  if (d.output_width != JDIMENSION(width) || d.output_height != JDIMENSION(height)) {
    report("error: JPEG image is %ux%u, stream says %dx%d", d.output_width, d.output_height, width,
           height);
    jpeg_abort_decompress(&d);
    give_source_window(&j.source);
    return QUARLIN_ILLEGAL_DATA;
  }
  d.out_color_space = jpeg_output_space;
  d.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d);

  // libjpeg writes a few rows of B, G, R and a filler byte into the line buffer, which stays in
  // the first-level cache (see off_simd_grid); they are merged into the output under the top
  // bytes it already holds. The merge must read the output, which is usually cold: each merge
  // fetches the row two rows further on, so that its reading overlaps with libjpeg's work.
  const int batch = std::clamp(d.rec_outbuf_height, 1, 16);
  // Rows a multiple of 32 bytes apart, so that all of them lie off the grid like the first.
  const size_t line = ((size_t(width) * jpeg_output_bytes + 31) & ~size_t(31)) + 32;
  uint8_t* lines = jpeg_line_buffer(j, line * size_t(batch) + 64);
  if (!lines) {
    jpeg_abort_decompress(&d);
    give_source_window(&j.source);
    return QUARLIN_OUT_OF_MEMORY;
  }
  lines = off_simd_grid(lines);
  JSAMPROW rows[16];
  for (int r = 0; r < batch; ++r) rows[r] = lines + size_t(r) * line;
  const size_t out_row = size_t(width) * 4;
  constexpr JDIMENSION fetch_ahead = 2;
  while (d.output_scanline < d.output_height) {
    const JDIMENSION first = d.output_scanline;
    const JDIMENSION got = jpeg_read_scanlines(&d, rows, JDIMENSION(batch));
    for (JDIMENSION r = 0; r < got; ++r) {
      const JDIMENSION later = first + r + fetch_ahead;
      store_keeping_top_byte(output + size_t(first + r) * out_row, rows[r], size_t(width),
                             later < d.output_height ? output + size_t(later) * out_row : nullptr);
    }
  }
  jpeg_finish_decompress(&d);
  return QUARLIN_OK;
}

template <int quality, bool greyscale>
int encode_with(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                int bytes_per_line) {
  return encode_jpeg(ctx, pixels, width, height, bytes_per_line, quality, greyscale);
}

}  // namespace

void register_jpeg(coder_tables* tables) {
  const int c32 = column_for_bpp(32);
  tables->encoders[14][c32] = encode_with<60, false>;
  tables->encoders[15][c32] = encode_with<40, false>;
  tables->encoders[16][c32] = encode_with<30, false>;
  tables->encoders[17][c32] = encode_with<30, true>;
  for (int row : {14, 15, 16, 17}) tables->decoders[row][c32] = decode_jpeg;
  for (int row : {20, 21, 22}) tables->decoders[row][c32] = oskel_jpeg_decode;
}

}  // namespace quarlin
