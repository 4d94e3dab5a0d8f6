#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes one JPEG image held in memory into rows of a given size, band by band.
enum class JpegResult {
  kDone,
  kWrongGeometry,  // not width x height, or no colour picture libjpeg can give as BGRX
  kExhausted,      // the data ended before the last row; the rows before were delivered
  kFailed,         // libjpeg gave up; error holds its message
};

// Receives rows [first, first + count) of width pixels of 4 bytes: blue, green, red, unused
// (a little-endian x8r8g8b8 pixel), the target's stride apart.
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  virtual void Rows(int first, int count, const uint8_t* rows) = 0;
};

// Where the rows go: a band of `rows` rows, `stride` bytes apart, that each batch of rows
// reuses from its start; or, when rows reaches the image's height, the whole image (row y at
// start + y * stride), so that the rows are written where they belong.
struct JpegRows {
  uint8_t* start;
  int rows;
  size_t stride;
};

// Bytes a band of `rows` rows of `width` BGRX pixels needs in a buffer for JpegBand.
size_t JpegBandBytes(int width, int rows);
// A band of `rows` BGRX rows in buffer whose rows start off the 32-byte grid: libjpeg-turbo
// writes rows on that grid with non-temporal stores, which would send the band to memory just
// before the rows are read back; off it, they stay in the cache.
JpegRows JpegBand(uint8_t* buffer, int width, int rows);

// Rows are handed to the sink as they come, each batch at its place in `target`.
JpegResult DecompressJpeg(const uint8_t* data, size_t size, int width, int height,
                          const JpegRows& target, JpegRowSink& sink, std::string* error);
