#include "platform/work_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace platform {
namespace {

const QScreen* PrimaryScreen() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
             ? QGuiApplication::primaryScreen()
             : nullptr;
}

ScreenRect FromQt(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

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

void CenterOnWorkArea(QWidget* window) {
  if (!window) return;
  const QScreen* s = window->screen() ? window->screen() : PrimaryScreen();
  if (s) {
    // A window nobody sized yet would take its preferred size when shown; take it now so that
    // the centring uses the size the user will see. The frame (title bar) counts as well.
    if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    const QRect frame = window->frameGeometry();
    const int frameExtraW = frame.width() - window->width();
    const int frameExtraH = frame.height() - window->height();
    const ScreenRect placed =
        CentredInWorkArea({0, 0, frame.width(), frame.height()}, FromQt(s->availableGeometry()));
    window->resize(std::max(placed.Width() - frameExtraW, 1),
                   std::max(placed.Height() - frameExtraH, 1));
    window->move(placed.left, placed.top);
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace platform
