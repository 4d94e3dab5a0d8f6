#pragma once

#include <cstdio>
#include <string>

// The viewer log: numbered-level lines for support staff, to the debugger stream, the
// console and a log file in any combination. No time stamps or thread ids are added.
class Log {
 public:
  static constexpr int TargetDebugger = 1;
  static constexpr int TargetFile = 2;
  static constexpr int TargetConsole = 4;

  explicit Log(int mode = TargetDebugger, int level = 0, const char* path = nullptr,
               bool append = false);
  virtual ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void WriteLine(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SetVerbosity(int level) { level_ = level; }
  int Verbosity() const { return level_; }
  void SetTargets(int mode);
  void OpenLogFile(const char* path, bool append);
  void LogLastError(int level);

 private:
  bool toFile_ = false;
  bool toDebugger_ = false;
  bool toConsole_ = false;
  int level_ = 0;
  int fd_ = -1;
};

extern Log viewerLog;

// The login trace used by the login protocol client and the TLS layer. Lines carry a
// severity word, the caller's source-file name and line number.
void TraceError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TraceWarning(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TraceDebug(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void SetTraceLevel(int level);
int TraceLevel();
// Closes the trace file (the login protocol client does so when it is destroyed).
void CloseTraceFile();
// Where the trace file is created; the current directory unless a test moves it.
void SetTraceDirectory(const std::string& directory);
