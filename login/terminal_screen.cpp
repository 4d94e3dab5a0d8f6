/*
 * Works out the colour depth and pixel size for the remote session from the options and the
 * primary local screen.
 */
#include "login/terminal_screen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

TerminalScreen DescribeTerminalScreen(const QRDOptions& options) {
  TerminalScreen screen;
  const QScreen* primary = QGuiApplication::primaryScreen();
  // Without a primary screen, the depth falls back to 24, and the full-screen and windowed sizes
  // come out as 0.
  screen.depth = primary ? primary->depth() : 24;
  const auto& g = options.geometry;
  // An all-zero rectangle means no geometry was given. Full-screen mode overrides any given
  // geometry.
  const bool geometryGiven = g.left != 0 || g.top != 0 || g.right != 0 || g.bottom != 0;
  if (geometryGiven && !options.fullScreen) {
    screen.width = g.right - g.left;
    screen.height = g.bottom - g.top;
  } else if (options.fullScreen) {
    const QRect all = primary ? primary->geometry() : QRect();
    screen.width = all.width();
    screen.height = all.height();
  } else {
    const QRect work = primary ? primary->availableGeometry() : QRect();
    const int titleBar =
        QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 0;
    screen.width = work.width();
    // In windowed mode, the title bar's height is taken off the available work area.
    screen.height = work.height() - titleBar;
  }
  return screen;
}
