#include "e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(240);

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output,
            const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The exit status, or -1 after killing a process that outlived the limit.
int Wait(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string TempDir() {
  char pattern[] = "/tmp/halvora-e2e-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

}  // namespace

long RunResult::Rectangles(const std::string& label) const {
  const auto it = stats.find("rect." + label);
  return it == stats.end() ? 0 : std::atol(it->second.c_str());
}

long RunResult::Received(const std::string& what) const {
  const auto it = stats.find("received." + what);
  return it == stats.end() ? 0 : std::atol(it->second.c_str());
}

RunResult RunSession(const SessionRun& run) {
  RunResult result;
  const std::string dir = TempDir();
  const std::string portFile = dir + "/port", statsFile = dir + "/stats", expected = dir + "/expected.png",
                    snapshot = dir + "/snapshot.png";
  std::vector<std::string> server = {HALVORA_SERVER_BINARY, "--port", "0", "--port-file", portFile, "--once",
                                     "--stats-file", statsFile, "--dump-frame", expected, "--encode-factor", "1"};
  if (!run.password.empty()) server.insert(server.end(), {"--password", run.password});
  server.insert(server.end(), run.serverArgs.begin(), run.serverArgs.end());
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  const pid_t serverPid = Spawn(server, dir + "/server.out", {});

  std::string port;
  while (port.empty() && std::chrono::steady_clock::now() < deadline) {
    port = Slurp(portFile);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status;
    if (port.empty() && ::waitpid(serverPid, &status, WNOHANG) == serverPid) {
      result.serverOutput = Slurp(dir + "/server.out");
      return result;
    }
  }
  while (!port.empty() && (port.back() == '\n')) port.pop_back();
  std::vector<std::string> viewer = {HALVORA_VIEWER_BINARY, "-renderdisplay", "127.0.0.1:" + port,
                                     "-updates", std::to_string(run.updates), "-snapshot", snapshot,
                                     "-loglevel", "6", "-console"};
  if (!run.password.empty()) viewer.insert(viewer.end(), {"-password", run.password});
  viewer.insert(viewer.end(), run.viewerArgs.begin(), run.viewerArgs.end());
  const pid_t viewerPid = Spawn(viewer, dir + "/viewer.out",
                                {{"HALVORA_CONNECT_PAUSE_MS", "0"},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                                 {"HALVORA_CONFIG_DIR", dir + "/config"}});
  result.viewerStatus = Wait(viewerPid, deadline);
  result.serverStatus = Wait(serverPid, deadline);
  result.serverOutput = Slurp(dir + "/server.out");
  result.viewerOutput = Slurp(dir + "/viewer.out");
  std::istringstream lines(Slurp(statsFile));
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) result.stats[line.substr(0, eq)] = line.substr(eq + 1);
  result.expected = QImage(QString::fromStdString(expected)).convertToFormat(QImage::Format_RGB888);
  result.snapshot = QImage(QString::fromStdString(snapshot)).convertToFormat(QImage::Format_RGB888);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

ImageDifference Compare(const QImage& a, const QImage& b) {
  ImageDifference d;
  d.sameSize = !a.isNull() && a.size() == b.size();
  if (!d.sameSize) return d;
  double squares = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int i = 0; i < a.width() * 3; ++i) {
      const int e = std::abs(int(p[i]) - int(q[i]));
      d.maxError = std::max(d.maxError, e);
      squares += double(e) * e;
    }
  }
  const double mse = squares / (double(a.width()) * a.height() * 3);
  d.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

}  // namespace e2e
