#pragma once

#include <cstdint>

#include "session/pixel_format.h"

class QRDOptions;

// What the client asks the server for. The 8bit option wins; a colour-map server gets the
// 16-bit format; a true-colour server keeps its own format unless the screen is palette-based
// or shallower than the server (below 24 bits), in which case the fixed format nearest the
// screen is used. A server format that no decoder can draw (bits per pixel other than 8, 16
// or 32, or a colour maximum of 0) is replaced by the fixed format for the screen depth.
PixelFormat ChooseClientPixelFormat(const QRDOptions& options, const PixelFormat& server,
                                    int screenBitsPerPixel, bool screenIsPaletteBased);

// Whether decoders and painting can use a format as the framebuffer layout.
bool IsDrawableFormat(const PixelFormat& format);

// How the window paints the framebuffer: as plain RGB, or through three colour masks.
// Big-endian formats are described with red and blue exchanged in little-endian layout.
struct BitmapDescription {
  int bitsPerPixel = 32;
  bool plainRgb = true;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};
BitmapDescription DescribeBitmap(const PixelFormat& clientFormat);
