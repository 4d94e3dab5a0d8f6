#pragma once

#include <QRegion>

#include "display/window_geometry.h"

class Framebuffer;
class FramebufferImage;
class QPainter;

// Paints the window areas of `region` from the framebuffer: one blit per area, copied one to
// one or stretched by the scale factor with averaging, the framebuffer placed at the scroll
// position; window areas beyond the framebuffer are black. The caller holds the bitmap lock.
void PaintFramebuffer(QPainter& painter, FramebufferImage& view, const Framebuffer& framebuffer,
                      const QRegion& region, const ScaleFactor& scale, const ScrollState& scroll);
