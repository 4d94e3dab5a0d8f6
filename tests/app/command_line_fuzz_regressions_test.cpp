// Inputs the command-line fuzzer found (or that failed before it existed), and its seeds,
// replayed through the same harness in the ordinary suites: each must end without a crash and
// within the sanitizers' rules.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "tests/fuzz/command_line_harness.h"
#include "tests/fuzz/replay_folder.h"

namespace {

using CommandLineFuzzRegressions = AppTest;

TEST_F(CommandLineFuzzRegressions, EveryFoundInputAndEverySeedIsReadSafely) {
  const auto replay = [this](const char* folder) {
    return fuzz_replay::ReplayFolder(folder, [this](const std::vector<uint8_t>& input) {
      command_line_fuzz::RunInput(input.data(), input.size(), dir.string());
    });
  };
  EXPECT_GT(replay("command_line_regressions"), 0u);
  EXPECT_GT(replay("command_line_corpus"), 0u) << "no seeds in tests/fuzz/command_line_corpus";
}

}  // namespace
