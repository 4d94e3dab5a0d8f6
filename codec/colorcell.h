// Tuning of the "ExtendedColorcell" encoder; the viewer keeps the defaults.
#pragma once

#include "quarlin_internal.h"

namespace quarlin {

// Split thresholds of the context's "ExtendedColorcell" encoder: a 16 x 16 block is split into
// 8 x 8 quadrants beyond the first, a quadrant into 4 x 4 cells beyond the second. Each is given
// as a fraction of the luminance range, clamped to 0..1 (defaults 12/255 and 16/255 at 32 bpp,
// 9/255 and 12/255 at 16 bpp). They hold for every later encode with this context.
void set_extended_colorcell_thresholds_16(quarlin_ctx* ctx, double block, double quadrant);
void set_extended_colorcell_thresholds_32(quarlin_ctx* ctx, double block, double quadrant);

}  // namespace quarlin
