#pragma once

#include <string>

// Chooses Qt's platform before the application object is made. Without a display the program
// runs on Qt's offscreen platform, so that scripts can capture a remote screen; message boxes
// then go to standard error. Where Qt would take the X display, the offscreen platform is named
// after it as a fallback: Qt aborts the program when no platform of its list starts, and a
// mistyped or vanished DISPLAY must not turn an argument error or a hand-off into a crash.
void ChooseQtPlatform();

// Once the application object exists: true when the X display could not be opened and the
// program runs on the fallback, which is no place for a window.
bool DisplayLost();

// The error text for that case, naming the display.
std::string LostDisplayText();
