/*
 * Runs one viewing session end to end: a temporary folder receives the render server's port,
 * statistics, expected frame and rectangle log, and the viewer's snapshot, lossy mask and output.
 * RunSession starts the server on a system-chosen port and learns that port from the port file. It
 * then starts the viewer against it and waits for both under one shared deadline. It parses what
 * the two processes left into a RunResult and removes the folder. Compare measures how far two
 * RGB888 images differ, so a test can check the viewer's snapshot against the server's expected
 * frame.
 */
#include "e2e_harness.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/process.h"

namespace e2e {

namespace {

// One budget for the whole session: the wait for the port file, the viewer and a successful
// viewer's server all count against the same deadline.
constexpr auto kTimeLimit = std::chrono::seconds(240);
constexpr auto kServerGrace = std::chrono::seconds(5);

// mkdtemp replaces the XXXXXX in the pattern in place and creates the folder; when it fails,
// "/tmp" is returned instead.
std::string TempDir() {
  char pattern[] = "/tmp/halvora-e2e-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

}  // namespace

// A missing key and a non-numeric value both read as 0, since atol returns 0 for text without
// leading digits.
long RunResult::Rectangles(const std::string& label) const {
  const auto it = stats.find("rect." + label);
  return it == stats.end() ? 0 : std::atol(it->second.c_str());
}

// Same lookup as Rectangles under the "received." prefix, so a stats line "received.X=12" gives 12
// for "X".
long RunResult::Received(const std::string& what) const {
  const auto it = stats.find("received." + what);
  return it == stats.end() ? 0 : std::atol(it->second.c_str());
}

// Only the last 3000 characters of the viewer's output are kept: 5000 characters start at offset
// 2000, and shorter output is kept whole.
std::string RunResult::Describe() const {
  return "server exit " + std::to_string(serverStatus) + ", viewer exit " +
         std::to_string(viewerStatus) + "\n--- server:\n" + serverOutput +
         "\n--- viewer (tail):\n" +
         viewerOutput.substr(viewerOutput.size() > 3000 ? viewerOutput.size() - 3000 : 0);
}

RunResult RunSession(const SessionRun& run) {
  RunResult result;
  const std::string dir = TempDir();
  const std::string portFile = dir + "/port", statsFile = dir + "/stats",
                    expected = dir + "/expected.png", snapshot = dir + "/snapshot.png",
                    mask = dir + "/snapshot.lossy.png", rectangles = dir + "/rectangles";
  // Port 0 lets the system pick the port, which the server reports through the port file. Every
  // output file it is asked for lies in the session folder.
  std::vector<std::string> server = {HALVORA_SERVER_BINARY,
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile,
                                     "--once",
                                     "--stats-file",
                                     statsFile,
                                     "--dump-frame",
                                     expected,
                                     "--encode-factor",
                                     "1",
                                     "--rect-log",
                                     rectangles};
  // The password is passed only when set. Test arguments follow the harness's own arguments.
  if (!run.password.empty()) server.insert(server.end(), {"--password", run.password});
  server.insert(server.end(), run.serverArgs.begin(), run.serverArgs.end());
  // Taken before the server starts, so a slow server start leaves the viewer less time.
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  const pid_t serverPid = Spawn(server, dir + "/server.out", {});

  // Empty when the server exited or the deadline passed before writing the port. The result then
  // keeps viewerStatus -1 and null images.
  const std::string port = WaitForFile(portFile, serverPid, deadline);
  if (port.empty()) {
    // With a deadline of now, an exited server is reaped for its status, and one still running is
    // killed, giving -1.
    result.serverStatus = Wait(serverPid, std::chrono::steady_clock::now());
    result.serverOutput = Slurp(dir + "/server.out");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
  }
  std::vector<std::string> viewer = {HALVORA_VIEWER_BINARY,
                                     "-updates",
                                     std::to_string(run.updates),
                                     "-snapshot",
                                     snapshot,
                                     "-loglevel",
                                     "6",
                                     "-console"};
  // A custom target replaces the default arguments whole, so it must pass any password itself.
  std::vector<std::string> target;
  if (run.viewerTarget) {
    target = run.viewerTarget(std::atoi(port.c_str()));
  } else {
    target = {"-renderdisplay", "127.0.0.1:" + port};
    if (!run.password.empty()) target.insert(target.end(), {"-password", run.password});
  }
  viewer.insert(viewer.end(), target.begin(), target.end());
  viewer.insert(viewer.end(), run.viewerArgs.begin(), run.viewerArgs.end());
  // Spawn applies these in order with overwrite, so a test entry with the same name, such as
  // HALVORA_CONFIG_DIR, replaces the harness's value.
  std::vector<std::pair<std::string, std::string>> environment = {
      {"HALVORA_CONNECT_PAUSE_MS", "0"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"HALVORA_CONFIG_DIR", dir + "/config"}};
  environment.insert(environment.end(), run.viewerEnvironment.begin(), run.viewerEnvironment.end());
  const pid_t viewerPid = Spawn(viewer, dir + "/viewer.out", environment);
  result.viewerStatus = Wait(viewerPid, deadline);
  // A viewer that failed may never have connected: the server is not waited for long then.
  result.serverStatus =
      Wait(serverPid,
           result.viewerStatus == 0 ? deadline : std::chrono::steady_clock::now() + kServerGrace);
  result.serverOutput = Slurp(dir + "/server.out");
  result.viewerOutput = Slurp(dir + "/viewer.out");
  // Each line is split at its first '='; lines without one are skipped, and a repeated key keeps
  // its last value.
  std::istringstream lines(Slurp(statsFile));
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      result.stats[line.substr(0, eq)] = line.substr(eq + 1);
  // A missing file gives a null image, which stays null after conversion, so Compare reports it as
  // not the same size.
  result.expected = QImage(QString::fromStdString(expected)).convertToFormat(QImage::Format_RGB888);
  result.snapshot = QImage(QString::fromStdString(snapshot)).convertToFormat(QImage::Format_RGB888);
  result.lossyMask = QImage(QString::fromStdString(mask));
  std::istringstream logged(Slurp(rectangles));
  for (std::string line; std::getline(logged, line);) result.rectangleLog.push_back(line);
  std::error_code ignored;
  // Removed only after every file has been read into the result.
  std::filesystem::remove_all(dir, ignored);
  return result;
}

// Reads 3 bytes per pixel per row, so both images must be RGB888 as RunSession makes them.
ImageDifference Compare(const QImage& a, const QImage& b) {
  ImageDifference d;
  // If a is not null and the sizes match, b is not empty either. A null a always fails.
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
  // Averaged over every channel byte. For example, a 2x1 image with one channel off by 10 gives
  // mse 100/6 ≈ 16.7 and psnr ≈ 35.9 dB.
  const double mse = squares / (double(a.width()) * a.height() * 3);
  d.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

}  // namespace e2e
