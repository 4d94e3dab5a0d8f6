#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app/session_list.h"
#include "core/exceptions.h"
#include "core/strings.h"
#include "session/client_connection.h"
#include "session/session_start.h"
#include "session/tls_connection.h"

namespace {

// A loopback listener on a free port; closed with the test. A multiplexer port must leave room
// for the display in a combined value below 2^31, so it can ask for a port below 32768.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  explicit Listener(bool low = false) {
    for (int tried = low ? 20000 : 0; port == 0 && tried < (low ? 32768 : 1); ++tried) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(tried));
      socklen_t length = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // The next connection, or -1 when none came within ten seconds (so a failing test ends).
  int Accept() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 ? ::accept(fd, nullptr, nullptr) : -1;
  }
};

class RenderConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HALVORA_CONNECT_PAUSE_MS", "0", 1); }
  void TearDown() override {
    SetSessionStartFactory(nullptr);
    unsetenv("HALVORA_CONNECT_PAUSE_MS");
  }

  // Runs a session for the render display and returns the exception it ended with.
  template <typename E>
  std::string RunExpecting(const std::string& renderDisplay) {
    options.renderDisplay = renderDisplay;
    SessionList sessions(options);
    auto* session = new ClientConnection(&sessions);
    std::string text = "(no exception)";
    try {
      session->Run();
    } catch (const E& e) {
      text = e.Text();
    } catch (const std::exception& e) {
      text = std::string("other exception: ") + e.what();
    }
    delete session;
    return text;
  }

  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  QRDOptions options;
};

TEST_F(RenderConnectTest, EachFailedStepHasItsOwnText) {
  Listener closed;  // bound, then closed below: nothing listens on its port any more
  const int refusedPort = closed.port;
  ::close(closed.fd);
  closed.fd = -1;

  const std::string lookup =
      RunExpecting<ErrorException>("no-such-render-node.invalid:" + std::to_string(5000));
  EXPECT_TRUE(EndsWith(lookup, LoadString(IDS_NAME_LOOKUP_FAILED))) << lookup;
  // The cluster-failure prefix tells the user the login itself went well.
  EXPECT_EQ(lookup.rfind(LoadString(IDS_CLUSTER_FAILED) + ": ", 0), 0u) << lookup;

  const std::string refused =
      RunExpecting<ErrorException>("127.0.0.1:" + std::to_string(refusedPort));
  EXPECT_TRUE(EndsWith(refused, LoadString(IDS_CONNECT_HOST_FAILED))) << refused;
}

// The handshake runs on the window's thread: a node that takes the connection and never
// speaks ends the attempt with a message instead of freezing the program.
TEST_F(RenderConnectTest, ANodeThatNeverSpeaksEndsTheAttemptInTime) {
  Listener silent;  // its backlog takes the connection; nothing is ever sent
  setenv("HALVORA_HANDSHAKE_TIMEOUT_MS", "300", 1);
  const std::string text =
      RunExpecting<WarningException>("127.0.0.1:" + std::to_string(silent.port));
  unsetenv("HALVORA_HANDSHAKE_TIMEOUT_MS");
  EXPECT_TRUE(EndsWith(text, "The server did not answer in time.")) << text;
}

TEST_F(RenderConnectTest, MultiplexerPortGetsTheDisplayLineBeforeAnythingElse) {
  Listener muxer(true);
  ASSERT_GT(muxer.port, 0);
  const int combined = muxer.port * 65536 + 4711;
  std::string received;
  std::thread server([&] {
    const int peer = muxer.Accept();
    if (peer < 0) return;
    char buffer[64];
    ssize_t n;
    // Everything the viewer sends before it waits for the server's version.
    while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<size_t>(n));
      if (received.find('\n') != std::string::npos) break;
    }
    ::close(peer);
  });
  const std::string text = RunExpecting<QuietException>("127.0.0.1:" + std::to_string(combined));
  server.join();
  EXPECT_EQ(received, "4711\n");
  EXPECT_NE(text, "(no exception)");
}

// The render connection's TLS layer belongs to the login procedure; without one a session told
// to use TLS fails instead of speaking in clear.
TEST_F(RenderConnectTest, TlsWithoutALoginProcedureIsRefusedBeforeAnyRfbByte) {
  Listener server;
  options.tlsForRfb = true;
  const std::string text = RunExpecting<ErrorException>("127.0.0.1:" + std::to_string(server.port));
  EXPECT_TRUE(EndsWith(text, "TLS/SSL Handshake failed!")) << text;
}

// A session without a render display learns its node from the login procedure.
TEST_F(RenderConnectTest, TheLoginProcedureNamesTheNodeAndTheWaitStepsRunInOrder) {
  Listener node;
  static std::string steps;
  steps.clear();
  struct ScriptedStart : SessionStart {
    int port;
    explicit ScriptedStart(int p) : port(p) {}
    ~ScriptedStart() override { steps += "end;"; }
    RenderAssignment Login(ClientConnection&) override {
      steps += "login;";
      return {"127.0.0.1", port, "secret", true, false};
    }
    void ConnectingToRenderNode() override { steps += "connecting;"; }
    void Authenticated() override { steps += "authenticated;"; }
    std::unique_ptr<TlsConnection> OpenRenderTls(int, const std::string&) override {
      return nullptr;
    }
  };
  const int port = node.port;
  SetSessionStartFactory(
      [port](ClientConnection&) { return std::make_unique<ScriptedStart>(port); });
  std::thread server([&] {
    const int peer = node.Accept();
    if (peer >= 0)
      ::close(peer);  // the node goes away before its version: the session ends quietly
  });
  RunExpecting<QuietException>("");
  server.join();
  EXPECT_EQ(steps, "login;connecting;end;");
}

}  // namespace
