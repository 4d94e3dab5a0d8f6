/*
 * Sends three kinds of text (developer diagnostics, console output and warnings) to a sink that
 * can be replaced, and otherwise to standard error or standard output. One mutex guards all three
 * sinks, and each output call invokes its sink while holding it, so a sink must not write to any
 * of these outputs itself. Without a sink, the text is written to the descriptor after the lock is
 * released. The console calls only count requests.
 */
#include "platform/debug_output.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Sinks are swapped only by tests and start-up; the mutex keeps a swap from racing a write.
std::mutex sinkMutex;
OutputSink debugSink;
OutputSink consoleSink;
OutputSink warningSink;
std::atomic<int> consoleAllocations{0};

// write may accept only part of the text, so the loop resumes after what was taken; an error or a
// zero-byte write silently drops the rest.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // logging never fails its caller
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool DebugToStderr() {
  // The environment is read once, on the first call; setting or clearing the variable afterwards
  // changes nothing.
  static const bool enabled = std::getenv("HALVORA_DEBUG_OUTPUT") != nullptr;
  return enabled;
}

}  // namespace

void DebugOutput(std::string_view text) {
  {
    std::lock_guard lock(sinkMutex);
    if (debugSink) {
      debugSink(text);
      return;
    }
  }
  if (DebugToStderr()) WriteAll(STDERR_FILENO, text);
}

void SetDebugOutputSink(OutputSink sink) {
  std::lock_guard lock(sinkMutex);
  debugSink = std::move(sink);
}

void ConsoleOutput(std::string_view text) {
  {
    std::lock_guard lock(sinkMutex);
    if (consoleSink) {
      consoleSink(text);
      return;
    }
  }
  WriteAll(STDOUT_FILENO, text);
}

void SetConsoleOutputSink(OutputSink sink) {
  std::lock_guard lock(sinkMutex);
  consoleSink = std::move(sink);
}

void WarningOutput(std::string_view text) {
  {
    std::lock_guard lock(sinkMutex);
    if (warningSink) {
      warningSink(text);
      return;
    }
  }
  WriteAll(STDERR_FILENO, text);
}

void SetWarningOutputSink(OutputSink sink) {
  std::lock_guard lock(sinkMutex);
  warningSink = std::move(sink);
}

// Only counts; FreeConsole leaves the count as it is.
void AllocConsole() { ++consoleAllocations; }
void FreeConsole() {}
int ConsoleAllocations() { return consoleAllocations.load(); }

}  // namespace platform
