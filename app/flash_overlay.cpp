/*
 * Builds a window over one screen, masked down to the four flash bands laid out for that screen's
 * size, and paints the bands black with the text centred in the top band. The constructor fixes
 * layout, geometry and mask; ShowOnScreen then puts the window on its screen and raises it.
 */
#include "app/flash_overlay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>

namespace {

QRect ToRect(const FlashRect& r) { return QRect(r.x, r.y, r.width, r.height); }

}  // namespace

FlashOverlay::FlashOverlay(QScreen* screen, const QString& text, const FlashColour& colour,
                           const QFont& font)
    : QWidget(nullptr, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      screen_(screen),
      text_(text),
      colour_(colour),
      font_(font) {
  setObjectName("VADovaded Flasher");
  // Closing deletes the overlay, so a timed close also frees it.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  const QRect area = screen->geometry();
  // Band rectangles are in window coordinates, so the layout needs only the screen's size while
  // the geometry places the window.
  layout_ = ComputeFlashLayout(area.width(), area.height());
  setGeometry(area);
  QRegion bands;
  for (const FlashRect& r : {layout_.top, layout_.bottom, layout_.left, layout_.right})
    bands += ToRect(r);
  setMask(bands);
}

void FlashOverlay::ShowOnScreen() {
  // Set before showing so that the window is created on this screen.
  setScreen(screen_);
  // A Wayland client cannot place its windows; a full-screen window on the chosen screen is
  // how it covers that screen.
  if (QGuiApplication::platformName().startsWith("wayland"))
    showFullScreen();
  else
    show();
  raise();
}

void FlashOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (const FlashRect& r : {layout_.top, layout_.bottom, layout_.left, layout_.right})
    painter.fillRect(ToRect(r), Qt::black);
  if (text_.isEmpty()) return;
  painter.setFont(font_);
  painter.setPen(QColor(colour_.red, colour_.green, colour_.blue));
  painter.drawText(ToRect(layout_.top), Qt::AlignCenter | Qt::TextSingleLine, text_);
}
