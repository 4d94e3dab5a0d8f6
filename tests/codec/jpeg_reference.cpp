/*
 * Builds the libjpeg reference data the JPEG codec tests compare against. compress_rgb and
 * decompress_rgb wrap libjpeg, and rgb_of turns 32-bit pixels into packed RGB rows. oskel_record
 * compresses one 32 x 32 tile and keeps only its flag byte plus the bytes after the SOS segment.
 * Decompression errors return through longjmp instead of libjpeg's default error exit.
 */
#include "codec/jpeg_reference.h"

#include "codec_support/jpeg_compress.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace jpeg_reference {
namespace {

// manager comes first, so the pointer libjpeg holds in cinfo->err is also the address of the whole
// struct that jump_back casts back to.
struct JumpingErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(cinfo->err)->jump, 1);
}

// Indexed by the flag's low four bits: flag 0x2A has index 10, which gives quality 60.
constexpr int kOskelQualities[16] = {10, 15, 20, 25, 30, 35, 40, 45,
                                     50, 56, 60, 68, 74, 80, 86, 92};

}  // namespace

std::vector<uint8_t> compress_rgb(const std::vector<uint8_t>& rgb, int width, int height,
                                  const Compression& c) {
  quarlin_test::JpegSettings settings;
  settings.quality = c.quality;
  settings.greyscaleOutput = c.greyscale;
  settings.forceBaseline = c.force_baseline;
  // Only then are libjpeg's default sampling factors replaced.
  if (c.set_sampling) {
    settings.lumaH = c.luma_h;
    settings.lumaV = c.luma_v;
  }
  std::vector<uint8_t> jpeg = quarlin_test::compress_jpeg(
      rgb.data(), width, height, size_t(width) * 3, quarlin_test::JpegSamples::rgb, settings);
  if (jpeg.empty()) ADD_FAILURE() << "libjpeg failed to compress";
  return jpeg;
}

Picture decompress_rgb(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  JumpingErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  Picture p;
  // setjmp must run before jpeg_create_decompress so that any libjpeg failure lands here; the
  // caller then gets an empty Picture.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    ADD_FAILURE() << "libjpeg failed to decompress";
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Greyscale JPEGs are expanded to three equal channels too, so callers always get 3 bytes per
  // pixel.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  p.width = int(cinfo.output_width);
  p.height = int(cinfo.output_height);
  p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = p.rgb.data() + size_t(cinfo.output_scanline) * size_t(p.width) * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

std::vector<uint8_t> rgb_of(const Image& image, int left, int top, int width, int height) {
  if (width < 0) width = image.width;
  if (height < 0) height = image.height;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Coordinates past the right or bottom edge are clamped, repeating the last column or row;
      // the top byte of each pixel is dropped.
      const uint32_t p =
          image.pixel(std::min(left + x, image.width - 1), std::min(top + y, image.height - 1));
      rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
  return rgb;
}

std::vector<uint8_t> oskel_record(const Image& image, int left, int top, uint8_t flags,
                                  std::vector<uint8_t>* jpeg) {
  Compression c;
  c.quality = kOskelQualities[flags & 15];
  c.force_baseline = true;
  // Bits 4 and 5 pick the layout: 0 is 1x1 luma sampling, 1 is 2x1, 2 is 2x2, and 3 is greyscale
  // with default sampling.
  const int layout = (flags >> 4) & 3;
  c.greyscale = layout == 3;
  c.set_sampling = !c.greyscale;
  c.luma_h = layout == 0 ? 1 : 2;
  c.luma_v = layout == 2 ? 2 : 1;
  *jpeg = compress_rgb(rgb_of(image, left, top, 32, 32), 32, 32, c);
  // Skips SOI, then each marker segment by its big-endian length (which counts its own two bytes),
  // until SOS (0xFFDA).
  size_t pos = 2;
  while (pos + 4 <= jpeg->size() && (*jpeg)[pos] == 0xFF && (*jpeg)[pos + 1] != 0xDA)
    pos += 2 + ((size_t((*jpeg)[pos + 2]) << 8) | (*jpeg)[pos + 3]);
  EXPECT_LT(pos + 4, jpeg->size());
  const size_t scan =
      std::min(pos + 2 + ((size_t((*jpeg)[pos + 2]) << 8) | (*jpeg)[pos + 3]), jpeg->size());
  std::vector<uint8_t> record(1 + jpeg->size() - scan);
  record[0] = flags;
  std::copy(jpeg->begin() + long(scan), jpeg->end(), record.begin() + 1);
  return record;
}

}  // namespace jpeg_reference
