#pragma once

class SessionRegistry;

// Makes the viewer ready to run sessions in the Qt event loop: every new session gets the Qt
// viewer window, and every rectangle decoder of the display is registered. Call once, after
// the QApplication exists.
void InstallQtViewer();

// Runs one session for the application's options in the Qt event loop until the session has
// ended (the user closed the window, the server went away, an error ended it, or the update
// limit of the options was reached). When the options name a snapshot file, the framebuffer
// is written there as PNG as the session ends. Returns the program's exit status: non-zero
// when a warning or an error was shown. Without a display (Qt's offscreen platform) every
// message box is written to standard error and answered with its default button.
int RunViewerSession(SessionRegistry& application);
