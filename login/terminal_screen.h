#pragma once

#include "core/options.h"

// The screen the render node draws for, as the login server is told it: the desktop's colour
// depth and the size a session window will have.
struct TerminalScreen {
  int depth = 0;
  int width = 0;
  int height = 0;
};

// The geometry switch wins when it is given and full screen is off; full screen takes the
// whole screen; otherwise the work area less a window's title bar.
TerminalScreen DescribeTerminalScreen(const QRDOptions& options);
