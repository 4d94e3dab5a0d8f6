#include "display/framebuffer_painter.h"

#include <QPainter>

#include "display/framebuffer_image.h"
#include "session/framebuffer.h"

void PaintFramebuffer(QPainter& painter, FramebufferImage& view, const Framebuffer& fb,
                      const QRegion& region, const ScaleFactor& scale, const ScrollState& scroll) {
  view.Track(fb);
  const IntPoint origin = FramebufferToClient({0, 0}, scale, scroll);
  const QRect picture(origin.x, origin.y, scale.ToWindow(fb.Width()), scale.ToWindow(fb.Height()));
  if (!view.Valid()) {
    for (const QRect& r : region) painter.fillRect(r, Qt::black);
    return;
  }
  // The framebuffer is copied, not blended: its unused bits carry no transparency.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale.Scaling());
  const QPoint scrolled(scroll.h.position, scroll.v.position);
  for (const QRect& area : region) {
    const QRect inside = area & picture;
    if (!inside.isEmpty()) {
      const PaintBlit b =
          PaintBlitFor({inside.x(), inside.y(), inside.width(), inside.height()}, scale, scroll);
      // The snapped blocks may reach past the framebuffer's edge; only its pixels are drawn.
      const QRect source = QRect(b.source.x, b.source.y, b.source.width, b.source.height) &
                           QRect(0, 0, fb.Width(), fb.Height());
      QPoint origin;
      const QImage& image =
          view.ImageFor(fb, source.x(), source.y(), source.width(), source.height(), &origin);
      if (!scale.Scaling()) {
        painter.drawImage(source.topLeft() - scrolled, image, source.translated(-origin));
      } else {
        const double f = static_cast<double>(scale.num) / scale.den;
        QRectF target(source.x() * f - scrolled.x(), source.y() * f - scrolled.y(),
                      source.width() * f, source.height() * f);
        QRectF from(source);
        constexpr double kRange = kMaxWindowExtent;
        if (!QRectF(-kRange, -kRange, 2 * kRange, 2 * kRange).contains(target)) {
          // At a large factor one framebuffer pixel may span more than a window can: only the
          // part over the painted area is drawn, so the painter never meets such coordinates.
          target &= QRectF(inside);
          from = QRectF((target.x() + scrolled.x()) / f, (target.y() + scrolled.y()) / f,
                        target.width() / f, target.height() / f);
        }
        painter.drawImage(target, image, from.translated(-origin));
      }
    }
    for (const QRect& r : QRegion(area) - picture) painter.fillRect(r, Qt::black);
  }
}
