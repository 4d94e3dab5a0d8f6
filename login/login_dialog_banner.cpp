/*
 * Draws a fixed-height banner from an image resource, scaled to cover the widget with its
 * proportions kept and centred, so any excess is cut evenly from both sides. The natural size is
 * read once, at construction; the scaled picture is re-read from the resource only when the needed
 * device-pixel size changes.
 */
#include "login/login_dialog_banner.h"

#include <QImageReader>
#include <QPainter>
#include <cmath>

LoginBanner::LoginBanner(const QString& resource, QWidget* parent)
    : QWidget(parent), resource_(resource) {
  natural_ = QImageReader(resource_).size();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LoginBanner::sizeHint() const { return natural_.isValid() ? natural_ : QSize(0, 0); }

void LoginBanner::paintEvent(QPaintEvent*) {
  // An unreadable or empty picture paints nothing, which also keeps the scale below from dividing
  // by a zero width or height.
  if (!natural_.isValid() || natural_.isEmpty()) return;
  // Cover the widget with one uniform scale, rendered at device pixels so that high-density
  // screens get a sharp picture rather than an enlarged bitmap.
  const qreal ratio = devicePixelRatioF();
  // Example: a 400x100 picture in an 800x150 widget gives max(2, 1.5) = 2, so it is drawn 800x200
  // at y = -25.
  const qreal scale =
      std::max(qreal(width()) / natural_.width(), qreal(height()) / natural_.height());
  const QSize logical(static_cast<int>(std::ceil(natural_.width() * scale)),
                      static_cast<int>(std::ceil(natural_.height() * scale)));
  const QSize device = logical * ratio;
  if (rendered_.size() != device) {
    QImageReader reader(resource_);
    reader.setScaledSize(device);
    rendered_ = reader.read();
    rendered_.setDevicePixelRatio(ratio);
  }
  QPainter painter(this);
  painter.drawImage(QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0),
                    rendered_);
}
