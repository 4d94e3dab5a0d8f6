#include "login_fixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/log.h"
#include "login/login_settings.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

namespace logintest {
namespace {

// The distribution's OpenSSL configuration sets its own minimum protocol version and security
// level; the tests run without it, so that what they see is what the client itself asks for.
const bool kWithoutSystemOpenSslConfig = [] {
  ::setenv("OPENSSL_CONF", "/dev/null", 1);
  // The test's servers write through OpenSSL's own socket BIO, which does not ask for
  // MSG_NOSIGNAL; a client that has gone away must fail their write, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// The session start looks for the desktop logon's tickets in the default credential cache. The
// tests see neither the user's cache nor the machine's Kerberos configuration; a test KDC points
// both at its own while it runs.
const bool kWithoutTheMachinesKerberos = [] {
  ::setenv("KRB5_CONFIG", "/dev/null", 1);
  ::setenv("KRB5CCNAME", "FILE:/nonexistent/halvora-test-ccache", 1);
  return true;
}();

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvora-login-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void LoginTest::SetUp() {
  (void)kWithoutSystemOpenSslConfig;
  (void)kWithoutTheMachinesKerberos;
  configDir_.emplace("HALVORA_CONFIG_DIR", folder.Path());
  SetTraceDirectory(folder.Path());
  auto capture = [this](std::string_view text) {
    std::lock_guard lock(outputMutex_);
    output_ += text;
  };
  platform::SetConsoleOutputSink(capture);
  platform::SetDebugOutputSink(capture);
}

void LoginTest::TearDown() {
  SetTraceLevel(0);
  CloseTraceFile();
  SetTraceDirectory("");
  platform::SetConsoleOutputSink(nullptr);
  platform::SetDebugOutputSink(nullptr);
  configDir_.reset();
}

std::string LoginTest::Output() {
  std::lock_guard lock(outputMutex_);
  return output_;
}

void LoginTest::TrustOperatorCa(const TestCa& ca) {
  const std::string path = folder.Path() + "/operator-certs.pem";
  WriteFile(path, ca.Root().Pem());
  platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue, path);
}

void LoginTest::AllowClearTextPasswords(bool allow) {
  platform::Registry::WriteString(kLoginSettingsKey, kAllowClearTextValue, allow ? "1" : "0");
}

}  // namespace logintest
