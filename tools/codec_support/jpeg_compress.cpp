/*
 * Compresses a pixel buffer to an in-memory JPEG with libjpeg. The sample layout is mapped to a
 * component count and colour space, then quality, grey output and luma sampling are applied on top
 * of the defaults, and rows are fed one scanline at a time. A libjpeg error jumps back through
 * setjmp to a path that frees the compressor and the buffer and returns an empty vector.
 */
#include "codec_support/jpeg_compress.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace quarlin_test {

namespace {

// libjpeg ends the process on errors unless its error exit returns elsewhere.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf target;
};

void ErrorExit(j_common_ptr info) {
  // err points at base, the first member, so the cast reaches the enclosing ErrorManager and its
  // jump target.
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->target, 1);
}
void Silent(j_common_ptr, int) {}

struct Layout {
  int components;
  J_COLOR_SPACE space;
};

Layout LayoutOf(JpegSamples samples) {
  switch (samples) {
    case JpegSamples::grey:
      return {1, JCS_GRAYSCALE};
    case JpegSamples::rgb:
      return {3, JCS_RGB};
    case JpegSamples::bgrx:
      return {4, JCS_EXT_BGRX};
    case JpegSamples::cmyk:
      return {4, JCS_CMYK};
  }
  return {3, JCS_RGB};
}

}  // namespace

std::vector<uint8_t> compress_jpeg(const uint8_t* pixels, int width, int height, size_t stride,
                                   JpegSamples samples, const JpegSettings& settings) {
  const Layout layout = LayoutOf(samples);
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.emit_message = Silent;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Armed before any libjpeg call that can fail; longjmp returns here with 1.
  if (setjmp(errors.target)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = layout.components;
  cinfo.in_color_space = layout.space;
  // The defaults depend on in_color_space, so it is set first; the later changes are made
  // afterwards so the defaults do not reset them.
  jpeg_set_defaults(&cinfo);
  if (settings.greyscaleOutput) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&cinfo, settings.quality, settings.forceBaseline ? TRUE : FALSE);
  // Only component 0 changes, and only when both factors are positive; otherwise the defaults
  // stay.
  if (settings.lumaH > 0 && settings.lumaV > 0) {
    cinfo.comp_info[0].h_samp_factor = settings.lumaH;
    cinfo.comp_info[0].v_samp_factor = settings.lumaV;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // jpeg_mem_dest allocates the buffer with malloc, hence std::free after copying it out.
  std::vector<uint8_t> jpeg(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return jpeg;
}

}  // namespace quarlin_test
