// libFuzzer harness for the command line, options files and message files (see
// command_line_harness.h). Everything the parser may write (the settings store, a registered
// file type, the harness's files) goes to a private folder of the run; boxes and console
// output are swallowed so that the run stays quiet and fast.
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <string>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "tests/fuzz/command_line_harness.h"

namespace {

// Kept to the process's very end (never destroyed), as the exit handler below removes it.
const std::string& Folder() {
  static const std::string& folder = *new std::string([] {
    // The parser keeps the cluster list in the settings store, which syncs every write to
    // disk: on a memory file system that costs nothing, and the run tries several times as many
    // inputs in its time.
    std::string dir;
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/hvfuzz-cmdline-XXXXXX";
      if (::mkdtemp(pattern.data())) {
        dir = pattern;
        break;
      }
    }
    if (dir.empty()) std::abort();  // nowhere private to write to
    ::setenv("HALVORA_CONFIG_DIR", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    platform::SetMessageBoxHandler([](platform::MessageKind, const std::string&, const std::string&,
                                      platform::MessageButtons,
                                      platform::MessageResult answer) { return answer; });
    const auto quiet = [](std::string_view) {};
    platform::SetConsoleOutputSink(quiet);
    platform::SetDebugOutputSink(quiet);
    platform::SetWarningOutputSink(quiet);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return dir;
  }());
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  command_line_fuzz::RunInput(data, size, Folder());
  return 0;
}
