// The JPEG family's coders that live outside jpeg.cpp.
#pragma once

#include "quarlin_internal.h"

namespace quarlin {

// "Oskel JPEG quality 60/40/30": 32 x 32 tiles of bare scan data behind a flag byte that
// selects the tables and sampling the decoder generates itself.
int oskel_jpeg_decode(quarlin_ctx* ctx, uint8_t* output, int width, int height);

}  // namespace quarlin
