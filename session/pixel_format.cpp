#include "session/pixel_format.h"

#include <cstring>

void PixelFormat::ToWire(uint8_t out[16]) const {
  std::memset(out, 0, 16);
  out[0] = bitsPerPixel;
  out[1] = depth;
  out[2] = bigEndian;
  out[3] = trueColour;
  out[4] = static_cast<uint8_t>(redMax >> 8);
  out[5] = static_cast<uint8_t>(redMax);
  out[6] = static_cast<uint8_t>(greenMax >> 8);
  out[7] = static_cast<uint8_t>(greenMax);
  out[8] = static_cast<uint8_t>(blueMax >> 8);
  out[9] = static_cast<uint8_t>(blueMax);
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
  f.redMax = static_cast<uint16_t>((in[4] << 8) | in[5]);
  f.greenMax = static_cast<uint16_t>((in[6] << 8) | in[7]);
  f.blueMax = static_cast<uint16_t>((in[8] << 8) | in[9]);
  f.redShift = in[10];
  f.greenShift = in[11];
  f.blueShift = in[12];
  return f;
}
