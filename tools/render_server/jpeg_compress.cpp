/*
 * Compresses a packed RGB buffer to JPEG in memory with libjpeg and appends the result to a byte
 * vector. libjpeg errors longjmp back to the setjmp point, which frees the compressor and the
 * output buffer and returns false. Nothing is appended until compression has finished.
 */
#include "jpeg_compress.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace render_server {

namespace {

// libjpeg ends the process on errors unless its error exit returns elsewhere.
struct ErrorManager {
  // base must be the first member, because libjpeg passes the jpeg_error_mgr pointer and ErrorExit
  // casts it back to ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf target;
};

void ErrorExit(j_common_ptr info) {
  // Returns control to the setjmp in CompressJpeg instead of letting libjpeg exit the process.
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->target, 1);
}
// Discards libjpeg's warnings and trace messages.
void Silent(j_common_ptr, int) {}

}  // namespace

bool CompressJpeg(const uint8_t* rgb, int width, int height, int quality, Bytes& out) {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.emit_message = Silent;
  // jpeg_mem_dest allocates this buffer and updates size; it is released with free on both the
  // success path and the error path.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.target)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Each row is width * 3 bytes, with no padding between rows.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * size_t(width) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  PutBytes(out, buffer, size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

}  // namespace render_server
