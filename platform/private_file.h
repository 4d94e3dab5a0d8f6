#pragma once

#include <string>

namespace platform {

// Files that name users, clusters and hosts (the logs, the settings store) are readable by
// their owner only, whatever the umask says.

// Opens (creating when missing) a file for writing with mode 0600; an existing regular file of
// ours that others could read is narrowed to 0600. Devices and files of other users keep their
// modes. Returns the descriptor, or -1 with errno set.
int OpenPrivateFile(const std::string& path, int extraFlags);

// Creates the folder and any missing parents with mode 0700. A folder that already exists
// keeps its mode unless narrowExisting is set (for a folder that is the program's own).
// Returns false when the folder is not there afterwards.
bool MakePrivateFolder(const std::string& path, bool narrowExisting);

}  // namespace platform
