#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/log.h"
#include "support/scoped_environment.h"
#include "test_pki.h"

namespace logintest {

// A temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What every login test needs: a registry store and a trace folder of its own, the console
// and debugger streams captured (the login trace writes to both), and the trace level back
// at 0 afterwards.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything written to the console and the debugger stream so far.
  std::string Output();
  // The operator's certificate file (through its registry setting) holds this CA's root.
  void TrustOperatorCa(const TestCa& ca);
  void AllowClearTextPasswords(bool allow);

  TempFolder folder;

 private:
  std::optional<ScopedEnvironment> configDir_;
  std::mutex outputMutex_;
  std::string output_;
};

}  // namespace logintest
