#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/log.h"
#include "core/options.h"
#include "app/session_list.h"
#include "display/viewer_run.h"

namespace {

// Without a display the viewer runs on Qt's offscreen platform so that scripts can capture a
// remote screen; message boxes then go to standard error.
void ChooseHeadlessPlatform() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void ConfigureLog(const QRDOptions& options) {
  viewerLog.SetVerbosity(options.logLevel);
  if (options.console) viewerLog.SetTargets(Log::TargetDebugger | Log::TargetConsole);
  // Every start begins a fresh log file.
  if (options.logToFile) viewerLog.OpenLogFile(options.logFileName.c_str(), false);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseHeadlessPlatform();
  // The viewer's own switches come first: Qt would take some of them (-geometry on X11) for
  // itself, so it sees only the program name and is configured through the environment.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int qtArgc = argc > 0 ? 1 : 0;
  QApplication app(qtArgc, argv);

  QRDOptions options;
  const CommandLineResult result = ParseArguments(arguments, options);
  if (result.quit) return result.exitCode;
  ConfigureLog(options);

  SessionList sessions(options);
  InstallQtViewer();
  return RunViewerSession(sessions);
}
