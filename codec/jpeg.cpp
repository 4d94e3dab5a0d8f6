// JPEG codecs: one complete JFIF datastream per tile, written and read by libjpeg through
// managers over the context's Quarlin sink and source.
#include "jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <initializer_list>

#include "jpeg_io.h"

namespace quarlin {
namespace {

int encode_jpeg(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height,
                int bytes_per_line, int quality, bool greyscale) {
  jpeg_objects& j = jpeg_shared();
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
  uint8_t* line = jpeg_line_buffer(line_size);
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
  jpeg_objects& j = jpeg_shared();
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
    report("error: JPEG image is %ux%u, stream says %dx%d", d.output_width, d.output_height,
           width, height);
    jpeg_abort_decompress(&d);
    give_source_window(&j.source);
    return QUARLIN_ILLEGAL_DATA;
  }
  d.out_color_space = jpeg_output_space;
  d.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d);

  // libjpeg's own colour conversion writes B, G, R and a filler byte into a line; the lines are
  // merged into the output under the top bytes the output already holds.
  // libjpeg writes the pixels straight into the output rows, its filler byte included, exactly
  // as it would for an application of its own; the top bytes of the rows of one call are kept
  // aside before and put back after. (A separate line buffer merged into the output was slower
  // and its speed depended on how the buffers happened to lie in memory.)
  const int batch = std::clamp(d.rec_outbuf_height, 1, 16);
  uint8_t* kept = jpeg_line_buffer(size_t(width) * size_t(batch));
  if (!kept) {
    jpeg_abort_decompress(&d);
    give_source_window(&j.source);
    return QUARLIN_OUT_OF_MEMORY;
  }
  const size_t out_row = size_t(width) * 4;
  constexpr size_t prefetch_rows = 4;
  JSAMPROW rows[16];
  while (d.output_scanline < d.output_height) {
    const JDIMENSION first = d.output_scanline;
    const int count = int(std::min<JDIMENSION>(JDIMENSION(batch), d.output_height - first));
    for (int r = 0; r < count; ++r) {
      rows[r] = output + size_t(first + JDIMENSION(r)) * out_row;
      const size_t later = size_t(first) + size_t(r) + prefetch_rows;
      save_top_bytes(kept + size_t(r) * size_t(width), rows[r], size_t(width),
                     later < d.output_height ? output + later * out_row : nullptr);
    }
    const JDIMENSION got = jpeg_read_scanlines(&d, rows, JDIMENSION(count));
    for (JDIMENSION r = 0; r < got; ++r) restore_top_bytes(rows[r], kept + size_t(r) * size_t(width), size_t(width));
  }
  jpeg_finish_decompress(&d);
  return QUARLIN_OK;
}

template <int quality, bool greyscale>
int encode_with(quarlin_ctx* ctx, const uint8_t* pixels, int width, int height, int bytes_per_line) {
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
