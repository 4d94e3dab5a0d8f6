/*
 * Provides what every application test needs: a single widget application and a fixture per test.
 * The fixture gives each test a fresh temporary folder, points the config folder there and blanks
 * the Kerberos settings. It records message boxes instead of showing them and captures debug
 * output. Dump prints options one field per line, for readable comparison failures.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "support/scoped_environment.h"

// One widget application for the whole test program; gtest_main owns main().
inline void EnsureQtApp() {
  // The QApplication is never deleted. argc and argv are static because QApplication keeps
  // references to them for its whole life.
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

struct ShownBox {
  platform::MessageKind kind;
  std::string caption;
  std::string text;
};

// Every test gets its own registry store and data folder, records the message boxes instead
// of showing them and captures the debugger stream that the viewer log writes to.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // The process id plus a running counter keep folder names apart between the tests of one run
    // and between concurrent test processes.
    static std::atomic<int> counter{0};
    dir = std::filesystem::temp_directory_path() /
          ("halvora-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    // The variable lives as long as configDir; TearDown resets it before the folder is removed.
    configDir.emplace("HALVORA_CONFIG_DIR", (dir / "config").string());
    // Neither the machine's Kerberos nor the user's tickets may sign a test on.
    setenv("KRB5_CONFIG", "/dev/null", 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/halvora-test-ccache", 1);
    // Each box answers with its default button, so code that asks a question goes on as if the
    // user accepted the default.
    platform::SetMessageBoxHandler([this](platform::MessageKind kind, const std::string& caption,
                                          const std::string& text, platform::MessageButtons,
                                          platform::MessageResult defaultButton) {
      boxes.push_back({kind, caption, text});
      return defaultButton;
    });
    // Debug output accumulates across the whole test, so assertions search it with find.
    platform::SetDebugOutputSink([this](std::string_view t) { debugger += t; });
  }
  void TearDown() override {
    // The handlers capture `this`, so they are removed before the fixture dies.
    platform::SetMessageBoxHandler(nullptr);
    platform::SetDebugOutputSink(nullptr);
    configDir.reset();
    std::filesystem::remove_all(dir);
  }

  std::string Write(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir / name;
    // The file is opened in binary mode, so content is written byte for byte. The returned path is
    // what a test hands to the code under test.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const ShownBox& b : boxes) texts.push_back(b.text);
    return texts;
  }

  std::filesystem::path dir;
  std::optional<ScopedEnvironment> configDir;
  std::vector<ShownBox> boxes;
  std::string debugger;
};

// Every copied field of the options, one per line, so that a failed comparison names the field.
inline std::string Dump(const QRDOptionsFields& o) {
  std::ostringstream s;
  s << "listen=" << o.listen << "\noptionsFileRead=" << o.optionsFileRead
    << "\noptionsFilePath=" << o.optionsFilePath << "\nrestricted=" << o.restricted
    << "\nrenderDisplay=" << o.renderDisplay << "\nuserName=" << o.userName
    << "\npassword=" << o.password << "\nmessageFile=" << o.messageFile
    << "\nmessageFileGiven=" << o.messageFileGiven << "\nlanguage=" << o.language
    << "\nsessionMode=" << o.sessionMode << "\nterminalType=" << o.terminalType
    << "\ntlsForRfb=" << o.tlsForRfb << "\nviewOnly=" << o.viewOnly
    << "\nfullScreen=" << o.fullScreen << "\neightBit=" << o.eightBit
    << "\npreferredEncoding=" << o.preferredEncoding << "\nswapMouse=" << o.swapMouse
    << "\nemulate3=" << o.emulate3 << "\nemulate3Timeout=" << o.emulate3Timeout
    << "\nemulate3Fuzz=" << o.emulate3Fuzz << "\nshared=" << o.shared
    << "\nbellDeiconify=" << o.bellDeiconify << "\ndisableClipboard=" << o.disableClipboard
    << "\nshowLossy=" << o.showLossy << "\nlocalCursor=" << o.localCursor
    << "\nscaling=" << o.scaling << "\nscale=" << o.scaleNum << "/" << o.scaleDen
    << "\nuseCompressLevel=" << o.useCompressLevel << "\ncompressLevel=" << o.compressLevel
    << "\nuseQuality=" << o.useQuality << "\nqualityLevel=" << o.qualityLevel
    << "\ncursorShape=" << o.cursorShape << "\nnoRemoteCursor=" << o.noRemoteCursor
    << "\nuserGiven=" << o.userGiven << "\nnoKerberos=" << o.noKerberos << "\nnoSso=" << o.noSso
    << "\nnoSsoAsk=" << o.noSsoAsk << "\nuseEncoding=";
  // useEncoding prints as a run of 0/1 digits with no separator, one digit per entry.
  for (bool e : o.useEncoding) s << e;
  s << "\ngeometry=" << o.geometry.left << "," << o.geometry.top << "," << o.geometry.right << ","
    << o.geometry.bottom << "\nlogLevel=" << o.logLevel << "\nlogToFile=" << o.logToFile
    << "\nconsole=" << o.console << "\nlogFileName=" << o.logFileName << "\ndelay=" << o.delay
    << "\nsnapshotFile=" << o.snapshotFile << "\nupdateLimit=" << o.updateLimit << "\n";
  return s.str();
}
