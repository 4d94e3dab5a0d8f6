#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes one JPEG image held in memory into rows of a given size, band by band.
enum class JpegResult {
  kDone,
  kWrongGeometry,  // not width x height, or not three colour components
  kExhausted,      // the data ended before the last row; the rows before were delivered
  kFailed,         // libjpeg gave up; error holds its message
};

enum class JpegOutput {
  kRgb,   // 3 bytes per pixel: red, green, blue
  kBgrx,  // 4 bytes per pixel: blue, green, red, unused (a little-endian 32-bit x8r8g8b8 pixel)
};

// Receives rows [first, first + count), each width * output bytes per pixel, packed.
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  virtual void Rows(int first, int count, const uint8_t* rows) = 0;
};

// band must hold bandRows rows of width pixels in the chosen output.
JpegResult DecompressJpeg(const uint8_t* data, size_t size, int width, int height, JpegOutput output,
                          uint8_t* band, int bandRows, JpegRowSink& sink, std::string* error);
