// Inputs the rectangle fuzzer found, and its seeds, replayed through the same harness in the
// ordinary suites: each must end without a crash and within the sanitizers' rules.
#include <gtest/gtest.h>

#include "tests/fuzz/rectangles_harness.h"
#include "tests/fuzz/replay_folder.h"

namespace {

size_t Replay(const char* folder) {
  return fuzz_replay::ReplayFolder(folder, [](const std::vector<uint8_t>& input) {
    rectangle_fuzz::decode_input(input.data(), input.size());
  });
}

// The regressions come first; that folder may hold no input yet, as nothing has been found.
TEST(RectangleFuzzRegressions, EveryFoundInputAndEverySeedIsDecodedSafely) {
  Replay("rectangles_regressions");
  EXPECT_GT(Replay("rectangles_corpus"), 0u) << "no seeds in tests/fuzz/rectangles_corpus";
}

}  // namespace
