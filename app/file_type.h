#pragma once

#include <string>

// Registers the program for the current user as a package installs it for all: the MIME types
// of options files ("*.qrd") and message files, the program's desktop entry (which opens message
// files), a hidden entry that opens options files with the config switch, and the icon, all
// under the user's data folder (XDG_DATA_HOME, else ~/.local/share). The files are the installed
// ones with this program's path on the Exec lines. Nothing is written outside the user's own
// folders. Returns false when a desktop entry could not be written.
bool RegisterFileType();

// The program the desktop entry starts; tests and packagers may set it, otherwise it is
// this program.
void SetRegisteredProgramPath(const std::string& path);

// The MIME types given to options files and to message files.
constexpr const char* kOptionsFileMimeType = "application/x-halvora-config";
constexpr const char* kMessageFileMimeType = "application/x-halvora-message";
