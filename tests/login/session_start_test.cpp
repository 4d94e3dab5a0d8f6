// The login procedure against the real test login server: STARTTLS, PLAIN through Cyrus SASL,
// the terminal description and the render node, with every way an attempt can end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/session_list.h"
#include "core/exceptions.h"
#include "core/mru.h"
#include "core/strings.h"
#include "login/login_procedure.h"
#include "login/login_settings.h"
#include "platform/registry.h"
#include "server_process.h"
#include "session/client_connection.h"
#include "session/session_start.h"

namespace {

// Both go into the options for every attempt and into the users file as one "user:password" line.
// The login test then searches the logs for this password text.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonder land";

// An address that refuses connections: a port that was free a moment ago.
int ClosedPort() {
  // Starts a real server only to learn a loopback port it was given. By the time a login connects
  // to the returned number, that server is gone, so no test server answers there.
  login_test::ServerProcess probe({"--once"});
  const int port = probe.Port();
  return port;  // the server is stopped when probe goes
}

class SessionStartTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Set for every test and removed in TearDown, so the value does not carry over into later
    // fixtures in the same process.
    setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1);
    options.userGiven = true;
    options.userName = kUser;
    options.password = kPassword;
    // users keeps what Write returns. ServerArgs passes it after --users, so every server checks
    // the password against this one line.
    users = Write("users", std::string(kUser) + ":" + kPassword + "\n");
    // Each test starts with the test certificate trusted. The "identity refused" case deletes that
    // value, and the case loop writes it again before every case.
    TrustTheTestCertificate();
  }
  void TearDown() override {
    SetSessionStartFactory(nullptr);
    unsetenv("HALVORA_CONNECT_PAUSE_MS");
    AppTest::TearDown();
  }

  void TrustTheTestCertificate() {
    platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue,
                                    login_test::TestCertificate().certFile);
  }
  void Cluster(const std::string& address) {
    // Login finds its login host in this MRU list. Without an entry, the attempt ends as
    // NoClusterIsAnInternalError expects.
    MRU clusters("Software\\Halvora\\CLUSTER", 16);
    clusters.AddItem(address);
  }
  std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--once",
                                     "--timeout",
                                     "5",
                                     "--server-name",
                                     "localhost",
                                     "--tls",
                                     "required",
                                     "--cert",
                                     login_test::TestCertificate().certFile,
                                     "--key",
                                     login_test::TestCertificate().keyFile,
                                     "--users",
                                     users,
                                     "--render-node",
                                     "127.0.0.1:7",
                                     "--shared",
                                     "--render-tls"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // One login attempt; the exception's class name and text, or "ok".
  struct Outcome {
    std::string kind = "ok";
    std::string text;
    RenderAssignment node;
  };
  // A fresh SessionList, ClientConnection and LoginProcedure are built for every call, so no
  // attempt inherits state from an earlier one. Handlers are tried top to bottom, so a type listed
  // earlier wins over a later one that also matches. Anything not derived from std::exception
  // escapes to the test.
  Outcome Login() {
    SessionList sessions(options);
    ClientConnection session(&sessions);
    LoginProcedure procedure;
    Outcome outcome;
    try {
      outcome.node = procedure.Login(session);
    } catch (const AuthException& e) {
      outcome = {"AuthException", e.Text(), {}};
    } catch (const QuietException& e) {
      outcome = {"QuietException", e.Text(), {}};
    } catch (const ErrorException& e) {
      outcome = {"ErrorException", e.Text(), {}};
    } catch (const std::exception& e) {
      outcome = {"other", e.what(), {}};
    }
    return outcome;
  }

 public:
  QRDOptions options;
  std::string users;
};

TEST_F(SessionStartTest, LoginYieldsTheRenderNodeItsPasswordAndFlags) {
  login_test::ServerProcess server(ServerArgs(), {{"HALVORA_RENDER_PASSWORD", "rfbpass"}});
  ASSERT_GT(server.Port(), 0);
  Cluster("hvlogin://localhost:" + std::to_string(server.Port()));
  const Outcome outcome = Login();
  ASSERT_EQ(outcome.kind, "ok") << outcome.text << "\n" << server.Log();
  EXPECT_EQ(outcome.node.host, "127.0.0.1");
  EXPECT_EQ(outcome.node.port, 5907);
  EXPECT_EQ(outcome.node.rfbPassword, "rfbpass");
  EXPECT_TRUE(outcome.node.shared);
  EXPECT_TRUE(outcome.node.tls);
  // The text after << is built only when the check fails, so front() is read only when boxes is
  // not empty.
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  // The terminal description went out whole.
  const std::string log = server.Log();
  EXPECT_NE(log.find("SCREEN"), std::string::npos) << log;
  EXPECT_NE(log.find("LANG"), std::string::npos) << log;
  // Neither password reaches the viewer's own log or the server's.
  EXPECT_EQ(debugger.find(kPassword), std::string::npos);
  EXPECT_EQ(debugger.find("rfbpass"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(SessionStartTest, EachFailedStepEndsTheAttemptWithItsClassAndText) {
  // Expected texts are prefixes: the server-failed text followed by a blank line, the others
  // followed by ": ". The rest of each message is left unchecked.
  const std::string serverFailed = LoadString(IDS_LOGIN_SERVER_FAILED) + "\n\n";
  const std::string loginFailed = LoadString(IDS_LOGIN_FAILED) + ": ";
  const std::string invalidNode = LoadString(IDS_INVALID_NODE) + ": ";
  struct Case {
    const char* name;
    std::vector<std::string> serverArgs;  // empty: no server at all
    std::function<void(SessionStartTest&)> prepare;
    const char* kind;
    std::string textStart;
  } cases[] = {
      {"unreachable login server", {}, nullptr, "ErrorException", serverFailed},
      {"greeting refused",
       {"--fail-at", "greeting:500:Cluster closed"},
       nullptr,
       "ErrorException",
       serverFailed},
      {"identity refused",
       {},
       [](SessionStartTest&) {
         // Without the extra certificate value, the server's test certificate is no longer
         // trusted, so verification of the server fails.
         platform::Registry::DeleteValue(kLoginSettingsKey, kExtraCertificatesValue);
       },
       "QuietException",
       "Peer verification failed"},
      {"wrong password",
       {},
       [](SessionStartTest& t) { t.options.password = "not the password"; },
       "AuthException",
       loginFailed},
      {"terminal description refused",
       {"--fail-at", "screen:501:No terminals today"},
       nullptr,
       "ErrorException",
       loginFailed},
      {"no render node (251)",
       {"--reply-251", "elsewhere 1 2"},
       nullptr,
       "ErrorException",
       invalidNode},
      {"malformed render node",
       {"--render-node", "render:x7"},
       nullptr,
       "ErrorException",
       invalidNode},
  };
  // prepare may change the trusted certificates or the password, and a case may raise message
  // boxes, so all three are reset before each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustTheTestCertificate();
    options.password = kPassword;
    boxes.clear();
    // Held in a unique_ptr so each case's server is destroyed at the end of its iteration, and the
    // next case starts its own.
    std::unique_ptr<login_test::ServerProcess> server;
    int port = 0;
    // The case is picked by its name, not by empty serverArgs: cases whose serverArgs are empty
    // still get a server with the default arguments.
    if (std::string(c.name) == "unreachable login server") {
      port = ClosedPort();
    } else {
      std::vector<std::string> extra = c.serverArgs;
      server = std::make_unique<login_test::ServerProcess>(ServerArgs(extra));
      ASSERT_GT(server->Port(), 0);
      port = server->Port();
    }
    Cluster("localhost:" + std::to_string(port));
    if (c.prepare) c.prepare(*this);
    const Outcome outcome = Login();
    EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
    // rfind at position 0 returns 0 only when outcome.text begins with textStart. For textStart
    // "X: ", it matches "X: detail" but not "Y X: detail". The server log is appended only when a
    // server ran.
    EXPECT_EQ(outcome.text.rfind(c.textStart, 0), 0u) << outcome.text << "\n"
                                                      << (server ? server->Log() : "");
  }
}

TEST_F(SessionStartTest, AServerWhoseCertificateNamesAnotherHostIsRefusedAfterTheQuestion) {
  login_test::ServerProcess server(ServerArgs());
  ASSERT_GT(server.Port(), 0);
  // The certificate is trusted, but it names localhost, not the loopback address typed here.
  Cluster("127.0.0.1:" + std::to_string(server.Port()));
  const Outcome outcome = Login();
  EXPECT_EQ(outcome.kind, "QuietException");
  EXPECT_EQ(outcome.text, "Peer verification failed - hostname doesn't match");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Host certificate does not match hostname '127.0.0.1'", 0), 0u)
      << boxes[0].text;
}

TEST_F(SessionStartTest, NoClusterIsAnInternalError) {
  const Outcome outcome = Login();
  EXPECT_EQ(outcome.kind, "ErrorException");
  EXPECT_EQ(outcome.text, "Internal error: no loginhost present in MRU");
}

}  // namespace
