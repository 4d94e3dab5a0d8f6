#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/log.h"
#include "platform/message_box.h"

namespace {

// Without a display the viewer runs on Qt's offscreen platform so that scripts can capture a
// remote screen; message boxes then go to standard error.
void ChooseHeadlessPlatform() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseHeadlessPlatform();
  QApplication app(argc, argv);
  std::fprintf(stderr,
               "Halvora viewer\n"
               "usage: halvora [-renderdisplay host[:display]] [-password pw] [message-file]\n");
  return 0;
}
