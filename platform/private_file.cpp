#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Only our own regular files are narrowed: a log written to /dev/null or a terminal must not
// have its mode changed, even when the program runs as root.
// Answers whether the file is private now.
bool Narrow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 07777) == kFileMode || ::fchmod(fd, kFileMode) == 0;
}

bool NarrowFolder(const std::string& path) { return ::chmod(path.c_str(), kFolderMode) == 0; }

}  // namespace

int OpenPrivateFile(const std::string& path, int extraFlags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, kFileMode);
  if (fd < 0) return fd;
  [[maybe_unused]] const bool narrowed = Narrow(fd);
  return fd;
}

bool MakePrivateFolder(const std::string& path, bool narrowExisting) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (narrowExisting && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kFolderMode)
      return NarrowFolder(path);
    return true;
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakePrivateFolder(path.substr(0, slash), false))
    return false;
  if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  // mkdir applies the umask; the mode must not depend on it.
  return NarrowFolder(path);
}

}  // namespace platform
