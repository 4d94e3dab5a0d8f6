#include "display/fidelity_overlay.h"

#include <QPainter>

#include "session/fidelity_map.h"

namespace {

constexpr int kBadgeMargin = 8;
// Translucent magenta: no grey value of a medical picture looks like it.
const QColor kTint(255, 0, 200, 90);

// The framebuffer area behind a window area (whole pixels that any part of it shows).
IntRect FramebufferArea(const QRect& window, const ScaleFactor& scale, const ScrollState& scroll) {
  const IntPoint first = ClientToFramebuffer({window.left(), window.top()}, scale, scroll);
  const IntPoint last = ClientToFramebuffer({window.right(), window.bottom()}, scale, scroll);
  return {first.x, first.y, last.x - first.x + 1, last.y - first.y + 1};
}

}  // namespace

LossyBadge::LossyBadge(QWidget* parent) : QLabel(QStringLiteral("LOSSY"), parent) {
  setObjectName(QStringLiteral("lossyBadge"));
  // A fixed pixel size: the badge reads the same at every scale of the picture.
  QFont font = this->font();
  font.setPixelSize(13);
  font.setBold(true);
  setFont(font);
  setStyleSheet(QStringLiteral(
      "QLabel { color: white; background-color: rgba(190, 0, 40, 220); padding: 2px 6px; "
      "border: 1px solid white; border-radius: 3px; }"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  adjustSize();
  hide();
}

void LossyBadge::Place(bool lossyInView, const QRect& area) {
  if (!lossyInView) {
    hide();
    return;
  }
  const QRect at(area.right() + 1 - width() - kBadgeMargin, area.top() + kBadgeMargin, width(),
                 height());
  // A view too small to hold the badge in a corner goes without it rather than lose its centre.
  if (at.contains(area.center()) || at.left() < area.left()) {
    hide();
    return;
  }
  move(at.topLeft());
  show();
  raise();
}

bool LossyInView(const FidelityMap& map, int clientWidth, int clientHeight,
                 const ScaleFactor& scale, const ScrollState& scroll) {
  if (clientWidth <= 0 || clientHeight <= 0) return false;
  const IntRect fb = FramebufferArea(QRect(0, 0, clientWidth, clientHeight), scale, scroll);
  return map.AnyLossyIn(fb.x, fb.y, fb.width, fb.height);
}

void PaintLossyTint(QPainter& painter, const FidelityMap& map, const QRect& windowArea,
                    const ScaleFactor& scale, const ScrollState& scroll) {
  if (map.FormatLossy()) return;
  const IntRect fb = FramebufferArea(windowArea, scale, scroll);
  map.ForEachLossyArea(fb.x, fb.y, fb.width, fb.height, [&](int x, int y, int w, int h) {
    const IntRect r = InvalidationRect({x, y, w, h}, scale, scroll);
    painter.fillRect(QRect(r.x, r.y, r.width, r.height), kTint);
  });
}
