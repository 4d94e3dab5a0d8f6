// The render connection over TLS after a real login: the render server's certificate is judged
// by the login server's, and a headless run refuses a server it cannot verify.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/session_list.h"
#include "core/exceptions.h"
#include "core/mru.h"
#include "e2e/process.h"
#include "login/login_procedure.h"
#include "login/login_settings.h"
#include "platform/registry.h"
#include "server_process.h"
#include "test_pki.h"
#include "session/client_connection.h"
#include "session/session_start.h"

namespace {

// The reference render server over TLS, one session, on a free loopback port.
class RenderServer {
 public:
  // Port 0 lets the server pick a free port and write it to the port file. The constructor waits
  // up to 30 seconds for that file, and an empty result leaves port 0, which the tests reject with
  // ASSERT_GT. The render password is passed through the environment.
  RenderServer(const std::string& cert, const std::string& key, const std::string& folder) {
    const std::string portFile = folder + "/render-port";
    pid_ = e2e::Spawn(
        {HALVORA_RENDER_SERVER_BINARY, "--port", "0", "--port-file", portFile, "--once", "--size",
         "64x48", "--tls-cert", cert, "--tls-key", key, "--encode-factor", "1"},
        folder + "/render.out", {{"HALVORA_RENDER_PASSWORD", "rfbpw"}});
    const std::string port = e2e::WaitForFile(
        portFile, pid_, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    port_ = port.empty() ? 0 : std::atoi(port.c_str());
  }
  // SIGTERM asks the server to stop, and the wait gives it up to 10 seconds.
  ~RenderServer() {
    ::kill(pid_, SIGTERM);
    e2e::Wait(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class RenderTlsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Set for every test in this fixture and removed in TearDown.
    setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1);
    InstallLoginProcedure();
    // The operator's certificate file setting points at the test certificate, the same one the
    // login server presents.
    platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue,
                                    login_test::TestCertificate().certFile);
    // The credentials in the options match the single user in the users file written below.
    options.userGiven = true;
    options.userName = "bob";
    options.password = "builder";
    users = Write("users", "bob:builder\n");
  }
  void TearDown() override {
    SetSessionStartFactory(nullptr);
    unsetenv("HALVORA_CONNECT_PAUSE_MS");
    AppTest::TearDown();
  }

  // Logs in to a login server that names the render node, then runs the session's bring-up.
  // "ok" or the text of the exception that ended it.
  std::string RunSession(const RenderServer& render) {
    // The login server allows one login, requires TLS and names the render server's loopback port
    // with --render-tls. Both servers get the same render password through their environment.
    login_test::ServerProcess login(
        {"--once", "--server-name", "localhost", "--tls", "required", "--cert",
         login_test::TestCertificate().certFile, "--key", login_test::TestCertificate().keyFile,
         "--users", users, "--render-node", "127.0.0.1:" + std::to_string(render.Port()),
         "--render-tls"},
        {{"HALVORA_RENDER_PASSWORD", "rfbpw"}});
    if (login.Port() == 0) return "login server did not start";
    MRU("Software\\Halvora\\CLUSTER", 16).AddItem("localhost:" + std::to_string(login.Port()));
    SessionList sessions(options);
    // The session is released through ClientConnection::Destroy. An Exception thrown by Run is
    // caught first, so the release also happens after a failed run.
    auto* session = new ClientConnection(&sessions);
    std::string outcome = "ok";
    try {
      session->Run();
    } catch (const Exception& e) {
      outcome = e.Text();
    }
    ClientConnection::Destroy(session);
    return outcome;
  }

  QRDOptions options;
  std::string users;
};

TEST_F(RenderTlsTest, TheLoginServersOwnCertificateIsAcceptedWithoutAQuestion) {
  RenderServer render(login_test::TestCertificate().certFile, login_test::TestCertificate().keyFile,
                      dir.string());
  ASSERT_GT(render.Port(), 0);
  EXPECT_EQ(RunSession(render), "ok");
  // No message box means no certificate question was asked.
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// A site's own authority in the operator's certificate file vouches for its render nodes too.
TEST_F(RenderTlsTest, ARenderNodeCertifiedByTheOperatorsAuthorityIsAcceptedWithoutAQuestion) {
  // The site's authority issues a certificate for 127.0.0.1. The operator file then holds the
  // login server's certificate followed by the site root, so both vouch for servers.
  const logintest::TestCa site("Site CA");
  logintest::CertificateSpec spec;
  spec.commonName = "render node";
  spec.ipAddresses = {"127.0.0.1"};
  const logintest::Certificate node = site.Issue(spec);
  const std::string cert = (dir / "node-cert.pem").string();
  const std::string key = (dir / "node-key.pem").string();
  const std::string operatorFile = (dir / "extracerts.pem").string();
  std::ofstream(cert) << node.Pem();
  std::ofstream(key) << node.KeyPem();
  std::ofstream(operatorFile) << e2e::Slurp(login_test::TestCertificate().certFile)
                              << site.Root().Pem();
  platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue, operatorFile);
  RenderServer render(cert, key, dir.string());
  ASSERT_GT(render.Port(), 0);
  EXPECT_EQ(RunSession(render), "ok");
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// openssl makes a one-day self-signed certificate that neither the login server nor the operator
// file knows. The run must show one question about it and end with the refusal text.
TEST_F(RenderTlsTest, AnotherSelfSignedCertificateIsQuestionedAndRefusedByDefault) {
  const std::string cert = (dir / "other-cert.pem").string();
  const std::string key = (dir / "other-key.pem").string();
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
      " -out " + cert + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  RenderServer render(cert, key, dir.string());
  ASSERT_GT(render.Port(), 0);
  EXPECT_EQ(RunSession(render), "rfb peer verification failed");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The server certificate is selfsigned. Do you want to continue anyway?");
}

}  // namespace
