#pragma once

#include <string>

// Associates ".qrd" options files with the viewer for the current user: a shared-mime-info
// type with the "*.qrd" pattern and a desktop entry that opens such a file with the config
// switch, both under the user's data folder (XDG_DATA_HOME, else ~/.local/share). Nothing is
// written outside the user's own folders. Returns false when the desktop entry could not be
// written.
bool RegisterFileType();

// The program the desktop entry starts; tests and packagers may set it, otherwise it is
// this program.
void SetRegisteredProgramPath(const std::string& path);

// The MIME type given to options files.
constexpr const char* kOptionsFileMimeType = "application/x-halvora-config";
