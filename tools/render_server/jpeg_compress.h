// JPEG compression of an RGB area, for Tight.
#pragma once

#include <cstdint>

#include "wire.h"

namespace render_server {

// rgb: width x height pixels of three bytes. Appends the JPEG to out; false when libjpeg failed
// (out is then unchanged).
bool CompressJpeg(const uint8_t* rgb, int width, int height, int quality, Bytes& out);

}  // namespace render_server
