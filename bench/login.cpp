// The front door's cost on loopback, measured side by side in one run: a full login (connect,
// greeting, STARTTLS, PLAIN, TERMPARMS to the 250 reply) against the test login server, next to
// a bare TCP + TLS connect with the same certificate (goal: at most 1.5 times the connect).
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "login/hv_login_client.h"
#include "login/login_settings.h"
#include "login/tls_socket.h"
#include "platform/registry.h"
#include "platform/tcp.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 30;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The render server over TLS, serving one session after the other until it is stopped.
struct RenderServer {
  pid_t pid = -1;
  int port = 0;
  RenderServer(const login_test::Certificate& certificate, const std::string& folder) {
    const std::string portFile = folder + "/render-port";
    pid = e2e::Spawn({HALVORA_RENDER_SERVER_BINARY, "--port", "0", "--port-file", portFile,
                      "--size", "640x480", "--tls-cert", certificate.certFile, "--tls-key",
                      certificate.keyFile, "--encode-factor", "1"},
                     folder + "/render.out", {{"HALVORA_RENDER_PASSWORD", "benchpw"}});
    port =
        std::atoi(e2e::WaitForFile(portFile, pid, Clock::now() + std::chrono::seconds(30)).c_str());
  }
  ~RenderServer() {
    ::kill(pid, SIGTERM);
    e2e::Wait(pid, Clock::now() + std::chrono::seconds(10));
  }
};

double BareTlsConnect(int port) {
  const auto start = Clock::now();
  std::string error;
  const int fd = platform::ConnectTcp("127.0.0.1", port, 5000, &error);
  if (fd < 0) return -1;
  double ms = -1;
  {
    TlsSocket tls(fd);
    if (tls.Connect()) ms = Milliseconds(start);
  }
  ::close(fd);
  return ms;
}

double FullLogin(int port) {
  const auto start = Clock::now();
  hvcb::HVLoginClient client("localhost", port, true, false, false);
  client.SetTerminalHost("bench");
  client.SetTerminalDisplay("bench");
  client.AddScreen("bench", 24, 1280, 1024);
  if (!client.Connect() || !client.Authenticate("bench", "bench", "bench password") ||
      !client.SendTerminalParameters())
    return -1;
  return Milliseconds(start);
}

}  // namespace

int main() {
  login_test::TempDir scratch;
  setenv("HALVORA_CONFIG_DIR", (scratch.Path() + "/config").c_str(), 1);
  const login_test::Certificate& certificate = login_test::TestCertificate();
  platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue, certificate.certFile);
  const std::string users = scratch.Write("users", "bench:bench password\n");

  RenderServer render(certificate, scratch.Path());
  login_test::ServerProcess login(
      {"--server-name", "localhost", "--tls", "required", "--cert", certificate.certFile, "--key",
       certificate.keyFile, "--users", users, "--render-node",
       "127.0.0.1:" + std::to_string(render.port), "--render-tls"},
      {{"HALVORA_RENDER_PASSWORD", "benchpw"}});
  if (render.port <= 0 || login.Port() <= 0) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }

  std::vector<double> handshake, fullLogin;
  for (int i = 0; i < kRounds; ++i) {
    handshake.push_back(BareTlsConnect(render.port));
    fullLogin.push_back(FullLogin(login.Port()));
  }

  const char* names[] = {"bare TLS connect", "full login"};
  const std::vector<double>* results[] = {&handshake, &fullLogin};
  for (int i = 0; i < 2; ++i)
    if (std::find(results[i]->begin(), results[i]->end(), -1.0) != results[i]->end()) {
      std::fprintf(stderr, "a round of the %s failed\n", names[i]);
      return 1;
    }
  const double tls = Median(handshake), loginMs = Median(fullLogin);
  std::printf("loopback, medians of %d rounds\n", kRounds);
  std::printf("  bare TCP + TLS connect            %8.2f ms\n", tls);
  std::printf("  full login (STARTTLS, PLAIN, 250) %8.2f ms   %.2fx the connect (goal <= 1.5x)\n",
              loginMs, loginMs / tls);
  return 0;
}
