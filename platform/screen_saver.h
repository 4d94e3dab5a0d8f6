#pragma once

namespace platform {

// Asks the desktop's screen saver to end, through the freedesktop screen-saver interface on
// the session bus, so that what comes next is seen. Does nothing where there is no session
// bus or no screen saver on it; never waits for an answer.
void EndScreenSaver();

}  // namespace platform
