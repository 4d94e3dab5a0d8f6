#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes a PNG file one row at a time, 8-bit RGB or one bit per pixel: an image of any size
// needs memory for one row and one compressed chunk only, so a framebuffer of a gigabyte is
// never copied whole to be saved.
class PngRowWriter {
 public:
  enum class Layout { Rgb, OneBit };
  // Opens the file. Fast compression takes runs of equal bytes only (zlib's run-length
  // strategy): several times quicker than the usual compression, and still small for screens.
  PngRowWriter(const std::string& path, int width, int height, bool fast,
               Layout layout = Layout::Rgb);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // Adds the next row: width * 3 bytes, red, green and blue of each pixel; or, one bit per
  // pixel, (width + 7) / 8 bytes, the leftmost pixel in the top bit (1 shows white).
  bool WriteRow(const uint8_t* row);
  // Ends the file once every row is written; false when anything failed on the way. A file
  // that was not finished well is removed, so no half-written picture stays behind.
  bool Finish();

 private:
  bool Deflate(const uint8_t* data, size_t size, int flush);
  bool Chunk(const char* type, const uint8_t* data, size_t size);

  void Discard();

  std::string path_;
  FILE* file_ = nullptr;
  z_stream zlib_{};
  bool zlibOpen_ = false;
  bool ok_ = false;
  size_t rowBytes_ = 0;
  int rowsLeft_ = 0;
  std::vector<uint8_t> out_;
};
