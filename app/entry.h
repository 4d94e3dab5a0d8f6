#pragma once

// The program: parses the command line, loads the language texts, configures the log, reads a
// message file and hands it to an instance already running, or else runs the application
// object with its first session and its event loop until the program ends. Returns the exit
// status.
int RunProgram(int argc, char** argv);

// The fixed name of the launch channel between instances of one user.
constexpr const char* kLaunchChannelName = "{3F8C2B71-9A4E-4c0d-B6E2-7D15A9C4E380}";
