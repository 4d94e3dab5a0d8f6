// One run of the end-to-end benchmarks: the reference render server encodes its 1920 x 1080
// greyscale cine loop once (--pre-encode) and replays it over loopback to the real `halvora`
// binary, headless, which shows a given number of frames and ends. The server's statistics
// file holds the timings.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/process.h"

namespace cine {

namespace fs = std::filesystem;

// The build folder named on the command line, else the one this benchmark was built in; empty
// (after saying so) when the viewer or the render server is missing there.
inline fs::path BuildFolder(int argc, char** argv) {
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path();
  if (fs::exists(build / "halvora") &&
      fs::exists(build / "tools/render_server/halvora-render-server"))
    return build;
  std::fprintf(stderr, "build the halvora and halvora_render_server_tool targets in %s first\n",
               build.c_str());
  return {};
}

// A scratch folder for the runs' files, removed when the scope ends.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/halvora-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern) ? pattern : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

struct Run {
  bool ok = false;
  std::map<std::string, double> stats;  // the server's, missing keys read as 0
  std::string viewerOutput;
};

// The loop of `frames` frames with the server's and the viewer's extra arguments; `label` names
// the run when it fails.
inline Run RunCineLoop(const fs::path& build, const Scratch& scratch, int frames,
                       const std::vector<std::string>& serverArgs,
                       const std::vector<std::string>& viewerArgs,
                       const std::vector<std::pair<std::string, std::string>>& viewerEnvironment,
                       const std::string& label) {
  Run r;
  const std::string& dir = scratch.Dir();
  const std::string port = dir + "/port", stats = dir + "/stats";
  fs::remove(port);
  fs::remove(stats);
  std::vector<std::string> server = {(build / "tools/render_server/halvora-render-server").string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     port,
                                     "--once",
                                     "--scene",
                                     "cine",
                                     "--size",
                                     "1920x1080",
                                     "--pre-encode",
                                     "--frames",
                                     std::to_string(frames),
                                     "--stats-file",
                                     stats};
  server.insert(server.end(), serverArgs.begin(), serverArgs.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  const pid_t serverPid = e2e::Spawn(server, dir + "/server.out");
  const std::string bound = e2e::WaitForFile(port, serverPid, deadline);
  if (bound.empty()) {
    e2e::Wait(serverPid, deadline);
    return r;
  }
  std::vector<std::string> viewer = {(build / "halvora").string(), "-renderdisplay",
                                     "127.0.0.1:" + bound, "-updates", std::to_string(frames)};
  viewer.insert(viewer.end(), viewerArgs.begin(), viewerArgs.end());
  std::vector<std::pair<std::string, std::string>> environment = {
      {"HALVORA_CONNECT_PAUSE_MS", "0"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"HALVORA_CONFIG_DIR", dir + "/config"}};
  environment.insert(environment.end(), viewerEnvironment.begin(), viewerEnvironment.end());
  const pid_t viewerPid = e2e::Spawn(viewer, dir + "/viewer.out", environment);
  const int viewerStatus = e2e::Wait(viewerPid, deadline);
  const int serverStatus = e2e::Wait(serverPid, deadline);
  if (viewerStatus != 0 || serverStatus != 0) {
    std::fprintf(stderr, "%s: viewer exit %d, server exit %d\n%s\n", label.c_str(), viewerStatus,
                 serverStatus, e2e::Slurp(dir + "/server.out").c_str());
    return r;
  }
  r.stats = e2e::ReadStats(stats);
  r.viewerOutput = e2e::Slurp(dir + "/viewer.out");
  r.ok = true;
  return r;
}

}  // namespace cine
