// The JPEG-LS family's coders that live outside jpegls.cpp.
#pragma once

#include "quarlin_internal.h"

namespace quarlin {

// "Oskel JPEG-LS": 32 x 32 tiles, each coded with JPEG-LS or taken from the tile slot store.
int oskel_jpegls_decode(quarlin_ctx* ctx, uint8_t* output, int width, int height);

}  // namespace quarlin
