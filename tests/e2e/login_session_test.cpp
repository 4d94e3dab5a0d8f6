// What a user of a cluster does, with every part a real program on loopback: the viewer logs in
// to the test login server (STARTTLS, PLAIN), which names the render node and its password,
// and shows the render server's screen over TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "e2e/e2e_harness.h"
#include "server_process.h"

namespace {

constexpr char kUser[] = "radiologist";
constexpr char kLoginPassword[] = "login secret 1";
constexpr char kRenderPassword[] = "rfbsecret";

struct LoginRun {
  const char* name;
  const char* password;  // typed by the user
  bool loggedIn;
};

TEST(LoginSessionTest, TheViewerLogsInAndShowsTheRenderNodesScreenOrSaysWhyNot) {
  const LoginRun runs[] = {{"right password", kLoginPassword, true},
                           {"wrong password", "not the password", false}};
  const login_test::Certificate& certificate = login_test::TestCertificate();
  for (const LoginRun& r : runs) {
    SCOPED_TRACE(r.name);
    // The viewer's settings: the test certificate is the operator's trusted certificate.
    login_test::TempDir settings;
    std::filesystem::create_directories(settings.Path() + "/config");
    std::ofstream(settings.Path() + "/config/registry.ini")
        << "[Software]\nHalvora\\extracerts=" << certificate.certFile << "\n";

    std::optional<login_test::ServerProcess> login;
    e2e::SessionRun run;
    run.password = kRenderPassword;
    run.updates = 3;
    run.serverArgs = {"--size",    "320x240",          "--frames",
                      "3",         "--tls-cert",       certificate.certFile,
                      "--tls-key", certificate.keyFile};
    // Neither the machine's Kerberos nor the user's tickets may log the viewer in.
    run.viewerEnvironment = {{"HALVORA_CONFIG_DIR", settings.Path() + "/config"},
                             {"KRB5_CONFIG", "/dev/null"},
                             {"KRB5CCNAME", "FILE:" + settings.Path() + "/no-tickets"}};
    run.viewerTarget = [&](int renderPort) {
      login.emplace(
          std::vector<std::string>{"--server-name", "localhost", "--tls", "required", "--cert",
                                   certificate.certFile, "--key", certificate.keyFile, "--user",
                                   kUser, "--render-node",
                                   "127.0.0.1:" + std::to_string(renderPort), "--render-tls"},
          login_test::Environment{{"HALVORA_LOGIN_PASSWORD", kLoginPassword},
                                  {"HALVORA_RENDER_PASSWORD", kRenderPassword}});
      return std::vector<std::string>{"-loginhost", "localhost:" + std::to_string(login->Port()),
                                      "-username",  kUser,
                                      "-password",  r.password};
    };
    const e2e::RunResult result = e2e::RunSession(run);
    ASSERT_TRUE(login.has_value());
    const std::string loginLog = login->Log();
    EXPECT_EQ(loginLog.find(kLoginPassword), std::string::npos) << loginLog;
    EXPECT_EQ(result.viewerOutput.find(kLoginPassword), std::string::npos);
    EXPECT_EQ(result.viewerOutput.find(kRenderPassword), std::string::npos);
    if (r.loggedIn) {
      EXPECT_EQ(result.viewerStatus, 0) << result.viewerOutput;
      const e2e::ImageDifference d = e2e::Compare(result.expected, result.snapshot);
      ASSERT_TRUE(d.sameSize) << result.viewerOutput << "\n--- login server:\n" << loginLog;
      EXPECT_EQ(d.maxError, 0);
    } else {
      EXPECT_NE(result.viewerStatus, 0);
      EXPECT_NE(result.viewerOutput.find("Login failed"), std::string::npos) << result.viewerOutput;
      EXPECT_TRUE(result.snapshot.isNull());
    }
  }
}

}  // namespace
