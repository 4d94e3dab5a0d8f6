/*
 * Converts between the server's 0xRRGGBB colours and the client's negotiated pixel layout, and
 * reads and writes that layout in its 16-byte wire form. FromRgb scales each 8-bit channel to the
 * channel's maximum and shifts it into place; ToRgb reverses this. Store and Put lay a pixel out
 * in the client's byte order and width.
 */
#include "pixel_format.h"

namespace render_server {

namespace {

// Scales an 8-bit channel to 0..max with rounding: 200 into a 5-bit channel gives (200 * 31 + 127)
// / 255 = 24.
uint32_t Channel(uint32_t rgb, int shift, uint16_t max) {
  const uint32_t v = (rgb >> shift) & 0xFF;
  return (v * max + 127) / 255;
}

// The reverse scale truncates, so 24 out of 31 widens to 24 * 255 / 31 = 197. A zero maximum gives
// 0 instead of dividing by zero.
uint32_t Widen(uint32_t pixel, uint8_t shift, uint16_t max) {
  if (!max) return 0;
  return ((pixel >> shift) & max) * 255 / max;
}

}  // namespace

// The last three bytes of the 16-byte form are padding and are not read.
PixelFormat PixelFormat::Parse(const uint8_t* p) {
  PixelFormat f;
  f.bitsPerPixel = p[0];
  f.depth = p[1];
  f.bigEndian = p[2];
  f.trueColour = p[3];
  f.redMax = GetU16(p + 4);
  f.greenMax = GetU16(p + 6);
  f.blueMax = GetU16(p + 8);
  f.redShift = p[10];
  f.greenShift = p[11];
  f.blueShift = p[12];
  return f;
}

void PixelFormat::Write(Bytes& out) const {
  PutU8(out, bitsPerPixel);
  PutU8(out, depth);
  PutU8(out, bigEndian);
  PutU8(out, trueColour);
  PutU16(out, redMax);
  PutU16(out, greenMax);
  PutU16(out, blueMax);
  PutU8(out, redShift);
  PutU8(out, greenShift);
  PutU8(out, blueShift);
  // Three bytes of padding bring the form to 16 bytes.
  PutBytes(out, "\0\0\0", 3);
}

bool PixelFormat::Usable() const {
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32) return false;
  if (!trueColour || !redMax || !greenMax || !blueMax) return false;
  auto fits = [this](uint16_t max, uint8_t shift) {
    // Each channel, shifted into place, must stay below 2^bitsPerPixel: for RGB565, red is 31 <<
    // 11 = 63488 < 65536.
    return shift < bitsPerPixel && (uint64_t(max) << shift) < (uint64_t(1) << bitsPerPixel);
  };
  return fits(redMax, redShift) && fits(greenMax, greenShift) && fits(blueMax, blueShift);
}

uint32_t PixelFormat::FromRgb(uint32_t rgb) const {
  return (Channel(rgb, 16, redMax) << redShift) | (Channel(rgb, 8, greenMax) << greenShift) |
         (Channel(rgb, 0, blueMax) << blueShift);
}

uint32_t PixelFormat::ToRgb(uint32_t pixel) const {
  return (Widen(pixel, redShift, redMax) << 16) | (Widen(pixel, greenShift, greenMax) << 8) |
         Widen(pixel, blueShift, blueMax);
}

void PixelFormat::Store(uint8_t* at, uint32_t pixel) const {
  const int n = BytesPerPixel();
  for (int i = 0; i < n; ++i) {
    // Little-endian puts the low byte first: 0x00112233 at 32 bits becomes 33 22 11 00, and
    // big-endian gives the reverse.
    const int byte = bigEndian ? n - 1 - i : i;
    at[i] = static_cast<uint8_t>(pixel >> (8 * byte));
  }
}

void PixelFormat::Put(Bytes& out, uint32_t pixel) const {
  uint8_t bytes[4];
  Store(bytes, pixel);
  // Only BytesPerPixel of the four scratch bytes are appended.
  out.insert(out.end(), bytes, bytes + BytesPerPixel());
}

}  // namespace render_server
