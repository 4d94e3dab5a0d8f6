#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes an 8-bit RGB PNG file one row at a time: an image of any size needs memory for one
// row and one compressed chunk only, so a framebuffer of a gigabyte is never copied whole to be
// saved.
class PngRowWriter {
 public:
  // Opens the file. Fast compression takes runs of equal bytes only (zlib's run-length
  // strategy): several times quicker than the usual compression, and still small for screens.
  PngRowWriter(const std::string& path, int width, int height, bool fast);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // Adds the next row: width * 3 bytes, red, green and blue of each pixel.
  bool WriteRow(const uint8_t* rgb);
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
  int width_ = 0;
  int rowsLeft_ = 0;
  std::vector<uint8_t> out_;
};
