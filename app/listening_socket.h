#pragma once

// What a listener of listening mode says about itself: its name in the log and the failure
// texts of its set-up steps.
struct ListenerTexts {
  const char* name;
  const char* socketFailed;
  const char* bindFailed;
  const char* listenFailed;
};

// Opens a non-blocking listening socket (backlog 5) on the port (0: any free port) of every
// address or only the loopback, and logs where it listens; the bound port goes to *boundPort.
// Raises WarningException with the text of the step that failed.
int OpenListeningSocket(int port, bool loopbackOnly, const ListenerTexts& texts, int* boundPort);
