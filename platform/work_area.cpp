#include "platform/work_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/message_box.h"

namespace platform {
namespace {

const QScreen* PrimaryScreen() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
             ? QGuiApplication::primaryScreen()
             : nullptr;
}

ScreenRect FromQt(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

ScreenRect WorkArea() {
  const QScreen* s = PrimaryScreen();
  return s ? FromQt(s->availableGeometry()) : ScreenRect{};
}

ScreenRect ScreenSize() {
  const QScreen* s = PrimaryScreen();
  return s ? FromQt(s->geometry()) : ScreenRect{};
}

int ScreenBitsPerPixel() {
  const QScreen* s = PrimaryScreen();
  return s ? s->depth() : 32;
}

bool ScreenIsPaletteBased() { return false; }

ScreenRect CentredInWorkArea(const ScreenRect& window, const ScreenRect& workArea) {
  const int width = std::min(std::max(window.Width(), 0), std::max(workArea.Width(), 0));
  const int height = std::min(std::max(window.Height(), 0), std::max(workArea.Height(), 0));
  const int left = workArea.left + (workArea.Width() - width) / 2;
  const int top = workArea.top + (workArea.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

namespace {

// Places the window, frame included, centred in the work area of its screen.
void Place(QWidget* window, const QScreen* screen) {
  const QRect frame = window->frameGeometry();
  const int frameWidth = frame.width() - window->width();
  const int frameHeight = frame.height() - window->height();
  const ScreenRect placed =
      CentredInWorkArea({0, 0, frame.width(), frame.height()}, FromQt(screen->availableGeometry()));
  const QSize size(std::max(placed.Width() - frameWidth, 1),
                   std::max(placed.Height() - frameHeight, 1));
  if (size != window->size()) window->resize(size);
  window->move(placed.left, placed.top);
}

}  // namespace

void CenterOnWorkArea(QWidget* window) {
  if (!window) return;
  const QScreen* s = window->screen() ? window->screen() : PrimaryScreen();
  // A window nobody sized yet would take its preferred size when shown; take it now so that
  // the centring uses the size the user will see.
  if (s && !window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  if (s) Place(window, s);
  window->show();
  // The frame is known once the window is on the screen; place it again if it counts.
  if (s && window->frameGeometry().size() != window->size()) Place(window, s);
  if (IsHeadless()) return;  // nothing to raise it above
  window->raise();
  window->activateWindow();
}

}  // namespace platform
