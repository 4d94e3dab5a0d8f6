#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/private_file.h"
#include "platform/system_info.h"

Log viewerLog;

namespace {

void WriteFd(int fd, const char* text, size_t n) {
  // One write call per line so that lines of different threads never mix; errors are ignored.
  [[maybe_unused]] const ssize_t ignored = ::write(fd, text, n);
}

// The log and the trace name users, clusters and hosts: their files are the owner's alone.
int OpenShared(const char* path, int extraFlags) {
  return platform::OpenPrivateFile(path, extraFlags);
}

}  // namespace

Log::Log(int mode, int level, const char* path, bool append) {
  SetTargets(mode);
  if ((mode & TargetFile) && path) OpenLogFile(path, append);
  (void)level;  // the level is set separately with SetVerbosity
}

Log::~Log() {
  if (fd_ >= 0) ::close(fd_);
}

void Log::WriteLine(int level, const char* format, ...) {
  if (level > level_) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(line, 1023, format, args);  // at most 1022 characters
  va_end(args);
  if (wanted < 0) return;
  size_t n = std::strlen(line);
  if (n >= 1 && n <= 1022 && line[n - 1] == '\n') {
    line[n - 1] = '\r';
    line[n] = '\n';
    line[++n] = '\0';
  }
  if (toDebugger_) platform::DebugOutput(std::string_view(line, n));
  if (toConsole_) platform::ConsoleOutput(std::string_view(line, n));
  if (toFile_ && fd_ >= 0) WriteFd(fd_, line, n);
}

void Log::SetTargets(int mode) {
  toDebugger_ = (mode & TargetDebugger) != 0;
  if (mode & TargetFile) {
    toFile_ = true;
  } else {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    toFile_ = false;
  }
  if (mode & TargetConsole) {
    if (!toConsole_) platform::AllocConsole();
    toConsole_ = true;
  } else {
    toConsole_ = false;
  }
}

void Log::OpenLogFile(const char* path, bool append) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  toFile_ = true;
  fd_ = OpenShared(path, append ? O_APPEND : O_TRUNC);
  if (fd_ < 0) {
    const int error = errno;
    toDebugger_ = true;
    toFile_ = false;
    WriteLine(0, "Error opening log file %s\n", path);
    // Whoever asked for the file would otherwise never learn that it stays empty; the session
    // itself does not need it and goes on.
    platform::WarningOutput(std::string("halvora: warning: cannot write the log file ") + path +
                            ": " + std::strerror(error) + "; going on without it\n");
  }
}

void Log::LogLastError(int level) {
  const int code = platform::LastErrorCode();
  WriteLine(level, "Error %d: %s\n", code, platform::ErrorText(code).c_str());
}

// ---- login trace ----

namespace {

// The trace is process-wide by design: the login client and the TLS layer log without a
// handle, and only one login runs at a time.
std::mutex traceMutex;
int traceLevel = 0;
int traceFd = -1;
std::string traceDirectory;

const char* SeverityWord(int severity) {
  switch (severity) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 3:
      return "info";
    default:
      return "debug";
  }
}

void TraceLine(int severity, const char* file, int line, const char* format, va_list args) {
  char text[8192];
  int n = std::snprintf(text, sizeof text, "%s: %s.%d:", SeverityWord(severity), file, line);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof text) {
    const int m = std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    if (m > 0) n += m;
  }
  size_t len = std::min(std::strlen(text), sizeof text - 3);
  text[len++] = '\n';
  text[len++] = '\r';
  text[len] = '\0';
  platform::ConsoleOutput(std::string_view(text, len));
  platform::DebugOutput(std::string_view(text, len));
  std::lock_guard lock(traceMutex);
  if (traceFd >= 0) WriteFd(traceFd, text, len);
}

}  // namespace

void TraceError(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceLine(1, file, line, format, args);
  va_end(args);
}

void TraceWarning(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceLine(2, file, line, format, args);
  va_end(args);
}

void TraceDebug(int level, const char* file, int line, const char* format, ...) {
  if (level > TraceLevel()) return;
  va_list args;
  va_start(args, format);
  TraceLine(4, file, line, format, args);
  va_end(args);
}

void SetTraceLevel(int level) {
  std::lock_guard lock(traceMutex);
  if (level > 0 && traceFd < 0) {
    const std::string path =
        (traceDirectory.empty() ? std::string() : traceDirectory + "/") + "hvloginclient.txt";
    // Neither truncated nor appended: writing starts at the beginning of an existing file.
    traceFd = OpenShared(path.c_str(), 0);
    platform::AllocConsole();
  } else if (level == 0 && traceFd >= 0) {
    ::close(traceFd);
    traceFd = -1;
    platform::FreeConsole();
  }
  traceLevel = level;
}

int TraceLevel() {
  std::lock_guard lock(traceMutex);
  return traceLevel;
}

void CloseTraceFile() {
  std::lock_guard lock(traceMutex);
  if (traceFd >= 0) ::close(traceFd);
  traceFd = -1;
}

void SetTraceDirectory(const std::string& directory) {
  std::lock_guard lock(traceMutex);
  traceDirectory = directory;
}
