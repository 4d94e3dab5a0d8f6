#include "app/qt_platform.h"

#include <QGuiApplication>
#include <cstdlib>

namespace {

// Set when the fallback was named; process-wide like the environment it changed.
bool fallbackNamed = false;

}  // namespace

void ChooseQtPlatform() {
  // Qt counts an empty variable as unset; so does this choice.
  const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (chosen.isEmpty() && !x11 && !wayland) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return;
  }
  // X11 is Qt's own choice on a desktop that is not a Wayland session; a choice of another
  // platform by the user is left as it is.
  const bool waylandSession = wayland || qgetenv("XDG_SESSION_TYPE") == "wayland";
  if (chosen == "xcb" || (chosen.isEmpty() && !waylandSession)) {
    setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
    fallbackNamed = true;
  }
}

bool DisplayLost() {
  return fallbackNamed && QGuiApplication::platformName() == QLatin1String("offscreen");
}

std::string LostDisplayText() {
  return "halvora: cannot open display '" + qEnvironmentVariable("DISPLAY").toStdString() +
         "'; unset DISPLAY to run without a window\n";
}
