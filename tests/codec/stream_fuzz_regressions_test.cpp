// Inputs the decode fuzzer found (and its seeds), replayed through the same harness: each must
// end with a result code, within the sanitizers' rules.
#include <gtest/gtest.h>

#include "tests/fuzz/decode_harness.h"
#include "tests/fuzz/replay_folder.h"

namespace {

void replay_folder(const char* folder, size_t at_least) {
  const size_t count = fuzz_replay::ReplayFolder(folder, [](const std::vector<uint8_t>& input) {
    const int result = quarlin_fuzz::decode_input(input.data(), input.size());
    EXPECT_GE(result, -1);
    EXPECT_LE(result, QUARLIN_ENTROPY_FAILED);
  });
  EXPECT_GE(count, at_least);
}

TEST(FuzzRegressionTest, EveryFoundInputEndsWithAResult) { replay_folder("regressions", 1); }

TEST(FuzzRegressionTest, EverySeedDecodes) { replay_folder("corpus", 1); }

}  // namespace
