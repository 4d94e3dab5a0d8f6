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
  // What writing a row costs. Compression time grows with the pixels, so the larger an image,
  // the cheaper the compression it gets.
  enum class Compression {
    // zlib's usual compression of the rows as they are: the smallest files.
    Thorough,
    // Each row as the difference to the pixel before (PNG's Sub filter), so that a run of one
    // colour becomes a run of zero bytes, compressed by runs only (zlib's run-length strategy):
    // several times quicker, still small for screens.
    Runs,
    // As Runs for rows that are mostly runs (an unpainted or flat area costs little and shrinks
    // most); any other row is stored as it is, at about the cost of copying it. Writing then
    // takes a few passes over the pixels whatever they hold, and the file is never much larger
    // than three bytes a pixel.
    RunsOrStored,
  };

  // Opens the file.
  PngRowWriter(const std::string& path, int width, int height, Compression compression,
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
  bool WriteOutput();
  bool Chunk(const char* type, const uint8_t* data, size_t size);
  // Switches the compression between rows.
  bool UseRuns(bool runs);

  void Discard();

  std::string path_;
  FILE* file_ = nullptr;
  z_stream zlib_{};
  bool zlibOpen_ = false;
  bool ok_ = false;
  Compression compression_;
  bool runs_ = true;  // RunsOrStored: whether rows are compressed now
  size_t rowBytes_ = 0;
  size_t pixelBytes_ = 1;  // the distance of the Sub filter
  int rowsLeft_ = 0;
  std::vector<uint8_t> filtered_;  // the filter type and the row as it is compressed
  std::vector<uint8_t> out_;
};
