/*
 * Exercises the line log and the trace functions with their debugger, console and warning sinks
 * redirected into strings, so each test reads exactly what was written. The fixture installs those
 * sinks and a per-process temporary folder in SetUp and removes both in TearDown. Log and trace
 * files go into that folder and are read back as raw bytes. The line log filters by verbosity,
 * writes CR LF line ends, cuts long text and owns its file; the trace layer formats severity,
 * source and line, and opens its file when the trace level becomes non-zero.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "platform/debug_output.h"

namespace {

// Binary mode keeps the CR LF endings, so the tests compare the exact bytes the log wrote.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CapturedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDebugOutputSink([this](std::string_view t) { debugger += t; });
    platform::SetConsoleOutputSink([this](std::string_view t) { console += t; });
    dir = std::filesystem::temp_directory_path() / ("halvora-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    platform::SetDebugOutputSink(nullptr);
    platform::SetConsoleOutputSink(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::string debugger, console;
  std::filesystem::path dir;
};

// Keeps the permission bits including setuid, setgid and sticky; a path that cannot be stat'ed
// gives 0, which no expected mode equals.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using LogTest = CapturedOutput;
using TraceTest = CapturedOutput;

TEST_F(LogTest, LevelFiltersLinesAndMinusOneAlwaysPasses) {
  Log log(Log::TargetDebugger);
  log.SetVerbosity(0);
  log.WriteLine(1, "hidden\n");
  log.WriteLine(0, "shown\n");
  log.WriteLine(-1, "always\n");
  EXPECT_EQ(debugger, "shown\r\nalways\r\n");
}

TEST_F(LogTest, LineEndsBecomeCrLfAndLongTextIsCutTo1022) {
  Log log(Log::TargetDebugger);
  log.WriteLine(0, "abc\n");
  log.WriteLine(0, "abc");
  EXPECT_EQ(debugger, "abc\r\nabc");
  debugger.clear();
  const std::string longText(2000, 'x');
  log.WriteLine(0, "%s\n", longText.c_str());
  // 2000 characters plus the newline exceed the limit, so the output is the first 1022 characters;
  // the newline is cut off and never becomes CR LF.
  EXPECT_EQ(debugger, std::string(1022, 'x'));
}

TEST_F(LogTest, TargetsChooseWhereLinesGoAndConsoleIsAllocatedOnce) {
  const int before = platform::ConsoleAllocations();
  Log log(Log::TargetDebugger);
  log.SetTargets(Log::TargetDebugger | Log::TargetConsole);
  // The repeated identical call must not allocate a second console: the counter rises by one only.
  log.SetTargets(Log::TargetDebugger | Log::TargetConsole);
  EXPECT_EQ(platform::ConsoleAllocations(), before + 1);
  log.WriteLine(0, "both\n");
  log.SetTargets(Log::TargetConsole);
  log.WriteLine(0, "console only\n");
  EXPECT_EQ(debugger, "both\r\n");
  EXPECT_EQ(console, "both\r\nconsole only\r\n");
}

TEST_F(LogTest, LogFileIsTruncatedOrAppendedAndClosedWhenFileTargetGoes) {
  const std::string path = (dir / "halvora.log").string();
  { std::ofstream(path) << "old content\n"; }
  {
    Log log(Log::TargetFile, 0, path.c_str(), false);
    // Opening without append empties the file at construction, before anything is written.
    EXPECT_EQ(ReadFile(path), "");
    log.WriteLine(0, "first\n");
  }
  // The log was destroyed at the end of the scope, so its line must already be in the file for
  // this read.
  EXPECT_EQ(ReadFile(path), "first\r\n");
  Log log(Log::TargetFile, 0, path.c_str(), true);
  log.WriteLine(0, "second\n");
  log.SetTargets(Log::TargetDebugger);
  log.WriteLine(0, "not in file\n");
  EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
}

TEST_F(LogTest, UnopenableLogFileFallsBackToDebuggerAndWarnsOnStandardError) {
  std::string warnings;
  platform::SetWarningOutputSink([&warnings](std::string_view t) { warnings += t; });
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{(dir / "missing" / "x.log").string(), "No such file or directory"},
               {dir.string(), "Is a directory"}};
  for (const auto& c : cases) {
    debugger.clear();
    warnings.clear();
    Log log(Log::TargetFile, 0, c.path.c_str(), false);
    EXPECT_EQ(debugger, "Error opening log file " + c.path + "\r\n");
    EXPECT_EQ(warnings, "halvora: warning: cannot write the log file " + c.path + ": " + c.reason +
                            "; going on without it\n");
  }
  platform::SetWarningOutputSink(nullptr);
}

// The log and the trace name users, clusters and hosts: their files are the owner's alone
// whatever the umask, also when an older start left one readable by all and after every
// truncating start. A log sent to a device leaves the device's mode alone.
TEST_F(LogTest, LogAndTraceFilesAreReadableByTheirOwnerOnly) {
  // With a zero umask, any 0600 seen below comes from the log's own code, not from the process
  // mask.
  const mode_t oldMask = ::umask(0);
  const std::string fresh = (dir / "fresh.log").string();
  const std::string left = (dir / "left.log").string();
  { std::ofstream(left) << "old content\n"; }
  ::chmod(left.c_str(), 0644);
  for (const bool append : {false, true}) {
    for (const std::string& path : {fresh, left}) {
      SCOPED_TRACE(path + (append ? " appended" : " truncated"));
      Log log(Log::TargetFile, 0, path.c_str(), append);
      log.WriteLine(0, "line\n");
      EXPECT_EQ(ModeOf(path), 0600u);
    }
  }
  // The device's mode is read first, so the later check shows that opening it as a log file
  // changed nothing.
  const mode_t nullMode = ModeOf("/dev/null");
  { Log log(Log::TargetFile, 0, "/dev/null", false); }
  EXPECT_EQ(ModeOf("/dev/null"), nullMode);

  SetTraceDirectory(dir.string());
  SetTraceLevel(1);
  // Raising the trace level from 0 creates the trace file, already owner-only.
  EXPECT_EQ(ModeOf((dir / "hvloginclient.txt").string()), 0600u);
  SetTraceLevel(0);
  SetTraceDirectory("");
  ::umask(oldMask);
}

TEST_F(TraceTest, LineCarriesSeveritySourceAndLine) {
  TraceError("hvloginclient", 465, "bad %s", "thing");
  // The trace line ends in LF then CR, in that order, and the debugger receives the same text.
  EXPECT_EQ(console, "error: hvloginclient.465:bad thing\n\r");
  EXPECT_EQ(debugger, console);
  console.clear();
  TraceWarning("tlssocket", 7, "w");
  EXPECT_EQ(console, "warning: tlssocket.7:w\n\r");
}

TEST_F(TraceTest, DebugLinesFollowTraceLevelAndFileOpensOnce) {
  SetTraceDirectory(dir.string());
  const std::string path = (dir / "hvloginclient.txt").string();
  SetTraceLevel(2);
  // Setting the same level again leaves the already open file alone.
  SetTraceLevel(2);
  TraceDebug(3, "f", 1, "too verbose");
  TraceDebug(2, "f", 2, "kept");
  SetTraceLevel(0);
  TraceDebug(1, "f", 3, "off");
  // Only the level-2 line remains: level 3 is above the trace level, and the level-1 line arrives
  // after tracing was turned off.
  EXPECT_EQ(ReadFile(path), "debug: f.2:kept\n\r");
  SetTraceLevel(1);
  TraceError("f", 4, "again");
  SetTraceLevel(0);
  // Reopened without truncation: writing starts again at the beginning of the file.
  EXPECT_EQ(ReadFile(path).substr(0, 16), "error: f.4:again");
  SetTraceDirectory("");
}

}  // namespace
