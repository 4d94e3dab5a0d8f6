// Inputs the decode fuzzer found (and its seeds), replayed through the same harness: each must
// end with a result code, within the sanitizers' rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/decode_harness.h"

namespace {

namespace fs = std::filesystem;

void replay_folder(const char* folder, size_t at_least) {
  const fs::path dir = fs::path(HALVORA_SOURCE_DIR) / "tests" / "fuzz" / folder;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    const int result = quarlin_fuzz::decode_input(input.data(), input.size());
    EXPECT_GE(result, -1);
    EXPECT_LE(result, QUARLIN_ENTROPY_FAILED);
    ++count;
  }
  EXPECT_GE(count, at_least);
}

TEST(FuzzRegressionTest, EveryFoundInputEndsWithAResult) { replay_folder("regressions", 1); }

TEST(FuzzRegressionTest, EverySeedDecodes) { replay_folder("corpus", 1); }

}  // namespace
