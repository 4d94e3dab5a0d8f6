#pragma once

#include <QLabel>

#include "display/window_geometry.h"

class FidelityMap;
class QPainter;

// How the window shows the fidelity map: a badge in a corner while any pixel in view arrived
// through a lossy path, and, when the user wants it, a translucent tint over those pixels. Both
// live only in the window; snapshots hold the framebuffer alone.

// The badge: a label of its own above the picture, so it keeps its size whatever the scale,
// and scrolling never moves it. It sits in the top-right corner, away from the picture's
// centre.
class LossyBadge : public QLabel {
 public:
  explicit LossyBadge(QWidget* parent);
  // Shows or hides the badge and keeps it in the corner of the area given (parent coordinates).
  void Place(bool lossyInView, const QRect& area);
};

// Whether any pixel the window shows at this scale and scroll position is lossy. The caller
// holds the bitmap lock.
bool LossyInView(const FidelityMap& map, int clientWidth, int clientHeight,
                 const ScaleFactor& scale, const ScrollState& scroll);

// Tints the lossy pixels within a window area. A pixel format that makes every pixel lossy is
// told by the badge alone: a tint over the whole picture would show no place and hide every
// colour. The caller holds the bitmap lock.
void PaintLossyTint(QPainter& painter, const FidelityMap& map, const QRect& windowArea,
                    const ScaleFactor& scale, const ScrollState& scroll);
