/*
 * Converts a PixelFormat to and from its 16-byte wire record, and derives the little-endian view
 * the bitmap is read with.
 */
#include "session/pixel_format.h"

#include <cstring>
#include <utility>

#include "session/wire.h"

void PixelFormat::ToWire(uint8_t out[16]) const {
  // The whole record is zeroed first so the three padding bytes, 13 to 15, are always zero.
  std::memset(out, 0, 16);
  out[0] = bitsPerPixel;
  out[1] = depth;
  out[2] = bigEndian;
  out[3] = trueColour;
  wire::PutU16(out + 4, redMax);
  wire::PutU16(out + 6, greenMax);
  wire::PutU16(out + 8, blueMax);
  out[10] = redShift;
  out[11] = greenShift;
  out[12] = blueShift;
}

PixelFormat PixelFormat::FromWire(const uint8_t in[16]) {
  PixelFormat f;
  f.bitsPerPixel = in[0];
  f.depth = in[1];
  f.bigEndian = in[2];
  f.trueColour = in[3];
  f.redMax = wire::GetU16(in + 4);
  f.greenMax = wire::GetU16(in + 6);
  f.blueMax = wire::GetU16(in + 8);
  f.redShift = in[10];
  f.greenShift = in[11];
  f.blueShift = in[12];
  return f;
}

PixelFormat BitmapLayout(const PixelFormat& format) {
  PixelFormat f = format;
  // Example: big-endian with red shift 16 and blue shift 0 becomes little-endian with red shift 0
  // and blue shift 16. Little-endian formats return unchanged.
  if (f.bigEndian) {
    std::swap(f.redMax, f.blueMax);
    std::swap(f.redShift, f.blueShift);
    f.bigEndian = 0;
  }
  return f;
}
