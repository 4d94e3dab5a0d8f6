#include "app/entry.h"

#include <QApplication>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/language.h"
#include "app/low_colour.h"
#include "app/message_file.h"
#include "app/program_icon.h"
#include "app/qt_platform.h"
#include "quarlin.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/options.h"
#include "display/viewer_run.h"
#include "login/login_procedure.h"
#include "platform/debug_output.h"
#include "platform/local_channel.h"
#include "platform/message_box.h"

namespace {

// The codec library reports its diagnostics without a line end; each becomes one line of the
// debugger stream.
void CodecDiagnostic(const char* message) {
  std::string line = message ? message : "";
  if (line.empty() || line.back() != '\n') line += '\n';
  platform::DebugOutput(line);
}

void ConfigureLog(const QRDOptions& options) {
  viewerLog.SetVerbosity(options.logLevel);
  if (options.console) viewerLog.SetTargets(Log::TargetDebugger | Log::TargetConsole);
  // Every start begins a fresh log file.
  if (options.logToFile) viewerLog.OpenLogFile(options.logFileName.c_str(), false);
}

void LoadLanguage(uint16_t languageId) {
  if (LoadLanguageResources(languageId, LanguageFolders()))
    viewerLog.WriteLine(0, "Loaded satellite resources for language ID: %i", languageId);
  else
    viewerLog.WriteLine(0,
                        "No satellite resources available for language ID %i - Using builtin "
                        "resources",
                        languageId);
}

// The running instance reads the message file from its own folder; a relative name is made
// absolute here, where it means what the user meant.
std::vector<std::string> HandOffArguments(std::vector<std::string> arguments, int messageFile) {
  if (messageFile >= 0 && messageFile < static_cast<int>(arguments.size())) {
    std::string& name = arguments[static_cast<size_t>(messageFile)];
    name = QFileInfo(QString::fromLocal8Bit(name)).absoluteFilePath().toLocal8Bit().toStdString();
  }
  return arguments;
}

// The exit status: the quit request's code; 1 at least when the run ended on an error or
// showed a warning or an error, so that scripts can tell.
int ExitStatus(int code, bool failed) {
  if (failed || platform::AnyWarningOrErrorShown()) return std::max(code, 1);
  return code;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // The viewer's own switches come first: Qt would take some of them (-geometry on X11) for
  // itself, so it sees only the program name and is configured through the environment.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Read before the display is opened: help, version and register need none and must answer
  // where none can be opened. Their problems wait for the display, where they are boxes.
  QRDOptions options;
  const CommandLineResult parsed = ReadArguments(arguments, options);
  if (parsed.quit && parsed.problems.empty()) return parsed.exitCode;

  ChooseQtPlatform();
  int qtArgc = argc > 0 ? 1 : 0;
  QApplication qt(qtArgc, argv);
  QApplication::setApplicationName("halvora");
  QGuiApplication::setDesktopFileName("halvora");
  // Sessions come and go (a hand-off replaces one, a listening program has none); the
  // application object alone decides when the program ends.
  QApplication::setQuitOnLastWindowClosed(false);
  quarlin_set_debug_output(CodecDiagnostic);

  ShowArgumentProblems(parsed);
  if (parsed.quit) return parsed.exitCode;
  LoadLanguage(options.language);
  ConfigureLog(options);
  InstallProgramIcon();

  std::unique_ptr<platform::LocalChannel> channel;
  if (options.messageFileGiven) {
    const MessageFile message = ReadMessageFile(options.messageFile);
    if (!message.valid) {
      ReportInvalidMessage(message);
      return 0;
    }
    std::string error;
    channel = platform::LocalChannel::Open(
        kLaunchChannelName, HandOffArguments(arguments, parsed.messageFileIndex), &error);
    if (!channel) viewerLog.WriteLine(0, "Launch channel not available: %s\n", error.c_str());
    if (channel && !channel->IsFirst()) {
      viewerLog.WriteLine(0, "Not the first - bailing out\n");
      channel.reset();
      return 0;
    }
    options.userName = message.userName;
    options.password = message.password;
    options.clusterName = message.serverHost;
    RememberCluster(message.serverHost);
    options.userGiven = true;
    options.noSso = true;
  }

  // Everything from here on opens windows; the message file and the hand-off above did not.
  if (DisplayLost()) {
    platform::WarningOutput(LostDisplayText());
    return 1;
  }

  InstallQtViewer();
  InstallLoginProcedure();
  int status = 0;
  {
    VADovadedApp32 application(options);
    // A listening program whose listeners could not start ends at once.
    if (!application.QuitRequested()) CheckLowColour();
    bool failed = false;
    try {
      if (!application.Listening()) application.StartSession();
      // Command lines handed over meanwhile wait for the event loop: the warning and the first
      // start open dialogs of their own, whose loops must not take them.
      if (channel)
        channel->SetReceiver([&application](const std::vector<std::string>& handed) {
          application.HandOff(handed);
        });
      status = application.Run();
    } catch (const std::exception& e) {
      // Shown where it was raised (the exception family) or here (anything else).
      if (!dynamic_cast<const Exception*>(&e)) ErrorException(e.what()).Show();
      failed = true;
    }
    status = ExitStatus(failed ? application.QuitCode() : status, failed);
    // Hand-offs end with the application that takes them.
    if (channel) channel->SetReceiver(nullptr);
  }
  viewerLog.WriteLine(3, "Exiting\n");
  channel.reset();
  return status;
}
