// Tuning of the "ExtendedColorcell" encoder, for render servers that link the library.
#pragma once

namespace quarlin {

// Split thresholds of the "ExtendedColorcell" encoder: a 16 x 16 block is split into 8 x 8
// quadrants beyond the first, a quadrant into 4 x 4 cells beyond the second. Each is given as
// a fraction of the luminance range, clamped to 0..1 (defaults 12/255 and 16/255 at 32 bpp,
// 9/255 and 12/255 at 16 bpp). They hold for the whole process.
void set_extended_colorcell_thresholds_16(double block, double quadrant);
void set_extended_colorcell_thresholds_32(double block, double quadrant);

}  // namespace quarlin
