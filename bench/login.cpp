// The front door's cost on loopback, measured side by side in one run with a bare TCP + TLS
// connect with the same certificate:
// - a full login (connect, greeting, STARTTLS, PLAIN, TERMPARMS to the 250 reply) against the
//   test login server (goal: at most 1.5 times the connect);
// - the real viewer, headless, from its connection to the login server to the first frame of a
//   1280 x 1024 screen painted (the render server's next request after the first update; Raw
//   rectangles, so that the server's encoding weighs least), over TLS both ways, without the
//   viewer's fixed pause before the render connection (goal: at most 150 ms). The two servers'
//   clocks are the system's, so the span crosses the processes.
// Build the `halvora` target too: the viewer is run as a program.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
constexpr int kViewerRounds = 7;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of one part over runs whose parts are timed together.
template <typename Run>
double MedianOf(const std::vector<Run>& runs, double Run::*part) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*part);
  return Median(values);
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

// A full login and its parts; total -1 when a step failed.
struct LoginParts {
  double total = -1;
  double connect = 0;       // TCP, greeting, STARTTLS, TLS and the server's identity checked
  double authenticate = 0;  // SASL PLAIN to its reply
  double terminal = 0;      // TERMPARMS, PARAM, SCREEN, END to the 250 reply
};

LoginParts FullLogin(int port) {
  const auto start = Clock::now();
  hvcb::HVLoginClient client("localhost", port, true, false, false);
  client.SetTerminalHost("bench");
  client.SetTerminalDisplay("bench");
  client.AddScreen("bench", 24, 1280, 1024);
  LoginParts parts;
  if (!client.Connect()) return parts;
  parts.connect = Milliseconds(start);
  if (!client.Authenticate("bench", "bench", "bench password")) return parts;
  parts.authenticate = Milliseconds(start) - parts.connect;
  if (!client.SendTerminalParameters()) return parts;
  parts.total = Milliseconds(start);
  parts.terminal = parts.total - parts.connect - parts.authenticate;
  return parts;
}

// Where the time from the login server's accept to the first painted frame went.
struct FirstFrame {
  double total = -1;           // accept to the render server's request after the first update
  double login = 0;            // accept to the render connection
  double renderHandshake = 0;  // TLS, RFB handshake and server init
  double viewerSetUp = 0;      // server init to the first update request (the capability report)
  double serverEncoding = 0;   // the first update request to the update sent: the server's part
  double decodeAndPaint = 0;   // the update sent to the next request
};

// One run of the viewer through the whole front door; total -1 when a part failed.
FirstFrame LoginToFirstFrame(const login_test::Certificate& certificate,
                             const std::string& folder) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  const std::string portFile = folder + "/frame-port", renderStats = folder + "/frame-stats",
                    loginStats = folder + "/login-stats";
  std::filesystem::remove(portFile);
  const pid_t render =
      e2e::Spawn({HALVORA_RENDER_SERVER_BINARY,
                  "--port",
                  "0",
                  "--port-file",
                  portFile,
                  "--once",
                  "--size",
                  "1280x1024",
                  "--frames",
                  "1",
                  "--encoding",
                  "raw",
                  "--encode-factor",
                  "1",
                  "--stats-file",
                  renderStats,
                  "--tls-cert",
                  certificate.certFile,
                  "--tls-key",
                  certificate.keyFile},
                 folder + "/frame-render.out", {{"HALVORA_RENDER_PASSWORD", "benchpw"}});
  const std::string renderPort = e2e::WaitForFile(portFile, render, deadline);
  login_test::ServerProcess login(
      {"--once", "--stats-file", loginStats, "--server-name", "localhost", "--tls", "required",
       "--cert", certificate.certFile, "--key", certificate.keyFile, "--user", "bench",
       "--render-node", "127.0.0.1:" + renderPort, "--render-tls"},
      {{"HALVORA_LOGIN_PASSWORD", "bench password"}, {"HALVORA_RENDER_PASSWORD", "benchpw"}});
  int viewerStatus = -1;
  if (!renderPort.empty() && login.Port() > 0) {
    const pid_t viewer = e2e::Spawn(
        {HALVORA_VIEWER_BINARY, "-loginhost", "localhost:" + std::to_string(login.Port()),
         "-username", "bench", "-password", "bench password", "-updates", "1"},
        folder + "/frame-viewer.out",
        {{"HALVORA_CONNECT_PAUSE_MS", "0"},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"HALVORA_CONFIG_DIR", folder + "/config"},
         {"KRB5_CONFIG", "/dev/null"},
         {"KRB5CCNAME", "FILE:" + folder + "/no-tickets"}});
    viewerStatus = e2e::Wait(viewer, deadline);
  }
  const int renderStatus =
      e2e::Wait(render, viewerStatus == 0 ? deadline : Clock::now() + std::chrono::seconds(2));
  if (viewerStatus != 0 || renderStatus != 0) {
    std::fprintf(stderr, "viewer exit %d, render server exit %d; viewer output:\n%s\n",
                 viewerStatus, renderStatus, e2e::Slurp(folder + "/frame-viewer.out").c_str());
    return {};
  }
  std::map<std::string, double> m = e2e::ReadStats(renderStats);
  const double accepted = e2e::ReadStats(loginStats)["accepted_unix_ms"];
  if (accepted <= 0 || !m.count("mark.request_after_first_update")) return {};
  FirstFrame f;
  f.login = m["session_started_unix_ms"] - accepted;
  f.total = f.login + m["mark.request_after_first_update"];
  f.renderHandshake = m["mark.server_init"];
  f.viewerSetUp = m["mark.first_request"] - m["mark.server_init"];
  f.serverEncoding = m["mark.first_update_sent"] - m["mark.first_request"];
  f.decodeAndPaint = m["mark.request_after_first_update"] - m["mark.first_update_sent"];
  return f;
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

  std::vector<double> handshake;
  std::vector<LoginParts> logins;
  for (int i = 0; i < kRounds; ++i) {
    handshake.push_back(BareTlsConnect(render.port));
    logins.push_back(FullLogin(login.Port()));
  }
  if (std::find(handshake.begin(), handshake.end(), -1.0) != handshake.end() ||
      std::any_of(logins.begin(), logins.end(), [](const LoginParts& l) { return l.total < 0; })) {
    std::fprintf(stderr, "a round of the bare connect or of the login failed\n");
    return 1;
  }
  const double tls = Median(handshake), loginMs = MedianOf(logins, &LoginParts::total);
  std::printf("loopback, medians of %d rounds\n", kRounds);
  std::printf("  bare TCP + TLS connect            %8.2f ms\n", tls);
  std::printf("  full login (STARTTLS, PLAIN, 250) %8.2f ms   %.2fx the connect (goal <= 1.5x)\n",
              loginMs, loginMs / tls);
  const std::pair<const char*, double LoginParts::*> loginParts[] = {
      {"connect, STARTTLS, TLS, identity", &LoginParts::connect},
      {"SASL PLAIN", &LoginParts::authenticate},
      {"terminal parameters to 250", &LoginParts::terminal}};
  for (const auto& [name, part] : loginParts)
    std::printf("    %-32s %8.2f ms\n", name, MedianOf(logins, part));
  std::fflush(stdout);

  // The first run measures this machine's codec speed and keeps it, as a user's first start
  // does; the timed runs use the kept figures, as every later start does.
  if (LoginToFirstFrame(certificate, scratch.Path()).total < 0) {
    std::fprintf(stderr, "the viewer's first login failed\n");
    return 1;
  }
  std::vector<FirstFrame> runs;
  for (int i = 0; i < kViewerRounds; ++i) {
    runs.push_back(LoginToFirstFrame(certificate, scratch.Path()));
    if (runs.back().total < 0) {
      std::fprintf(stderr, "a round of the viewer's login to its first frame failed\n");
      return 1;
    }
  }
  const double total = MedianOf(runs, &FirstFrame::total);
  std::printf("viewer, medians of %d runs after a first one that kept the codec speed\n",
              kViewerRounds);
  std::printf("  login to first painted frame      %8.2f ms   %.1fx the connect (goal <= 150 ms)\n",
              total, total / tls);
  const std::pair<const char*, double FirstFrame::*> parts[] = {
      {"login to the render connection", &FirstFrame::login},
      {"render TLS, handshake, init", &FirstFrame::renderHandshake},
      {"viewer set-up to first request", &FirstFrame::viewerSetUp},
      {"server encoding the first update", &FirstFrame::serverEncoding},
      {"viewer decode and paint", &FirstFrame::decodeAndPaint}};
  for (const auto& [name, part] : parts)
    std::printf("    %-32s %8.2f ms\n", name, MedianOf(runs, part));
  return 0;
}
