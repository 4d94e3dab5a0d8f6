// Replays the inputs a fuzzer keeps in a folder of tests/fuzz (its seeds or the inputs that once
// failed) through its harness inside an ordinary test suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fuzz_replay {

// Calls run(bytes) for each input file of tests/fuzz/<folder> (a README.md beside them is not
// one), with the file's name in the trace of any failure; returns how many there were.
template <typename Run>
size_t ReplayFolder(const char* folder, Run&& run) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(HALVORA_SOURCE_DIR) / "tests" / "fuzz" / folder;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    run(input);
    ++count;
  }
  return count;
}

}  // namespace fuzz_replay
