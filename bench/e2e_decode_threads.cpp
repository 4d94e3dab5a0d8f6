// Decoding one update on several threads, end to end: the real `halvora` binary, headless,
// against the reference render server over loopback, showing the 1920 x 1080 greyscale cine
// loop as LOCO cut into bands of rows (--bands), pre-encoded so that the server only replays
// its bytes. The viewer's time per frame (first byte of an update to its next request: reading,
// decoding, painting) is measured with 1 and 2 decode threads (HALVORA_DECODE_THREADS), runs of
// the two alternating, and the ratio printed.
//
// 4 and 8 threads need more cores than this machine may have, so their figures are simulated,
// and labelled so: from the 1-thread run's log, each band's decode and copy times (the part
// the pool spreads) are scheduled on k workers in stream order, each band going to the first
// worker free, and the rest of the 1-thread frame time (reading, painting, the request) is
// added unchanged. The simulation for 2 threads is printed beside the measurement to show how
// far it can be trusted. Build the `halvora` and `halvora_render_server_tool` targets first.
//   E2E_FRAMES (24), E2E_BANDS (8), E2E_RUNS (3 of each thread count) change the run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.h"

namespace {

namespace fs = std::filesystem;

int Setting(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  return v ? std::max(least, std::atoi(v)) : fallback;
}

std::string LoadAverage() {
  std::string load = e2e::Slurp("/proc/loadavg");
  std::istringstream in(load);
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Run {
  bool ok = false;
  double viewerMs = 0;                     // per frame
  std::vector<std::vector<double>> bands;  // per frame, each band's decode and copy time
};

// The per-rectangle log line of the codec rectangles.
bool BandTime(const std::string& line, double* ms) {
  double decode = 0, keyframe = 0, copy = 0;
  char codec[64];
  if (std::sscanf(line.c_str(),
                  "used %lf ms to decode (codec=%63[^)]), %lf ms to copy keyframe, %lf ms to copy "
                  "to dib",
                  &decode, codec, &keyframe, &copy) != 4)
    return false;
  *ms = decode + keyframe + copy;
  return true;
}

Run RunViewer(const fs::path& build, int threads, int frames, int bands, const std::string& dir) {
  Run r;
  const std::string port = dir + "/port", stats = dir + "/stats";
  fs::remove(port);
  fs::remove(stats);
  const std::vector<std::string> server = {
      (build / "tools/render_server/halvora-render-server").string(),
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
      "--bands",
      std::to_string(bands),
      "--encoding",
      "codec",
      "--codec",
      "0x80",
      "--stats-file",
      stats};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  const pid_t serverPid = e2e::Spawn(server, dir + "/server.out");
  const std::string bound = e2e::WaitForFile(port, serverPid, deadline);
  if (bound.empty()) {
    e2e::Wait(serverPid, deadline);
    return r;
  }
  const pid_t viewerPid =
      e2e::Spawn({(build / "halvora").string(), "-renderdisplay", "127.0.0.1:" + bound, "-updates",
                  std::to_string(frames), "-console", "-loglevel", "0"},
                 dir + "/viewer.out",
                 {{"HALVORA_CONNECT_PAUSE_MS", "0"},
                  {"QT_QPA_PLATFORM", "offscreen"},
                  {"HALVORA_CONFIG_DIR", dir + "/config"},
                  {"HALVORA_DECODE_THREADS", std::to_string(threads)}});
  const int viewerStatus = e2e::Wait(viewerPid, deadline);
  const int serverStatus = e2e::Wait(serverPid, deadline);
  if (viewerStatus != 0 || serverStatus != 0) {
    std::fprintf(stderr, "%d threads: viewer exit %d, server exit %d\n%s\n", threads, viewerStatus,
                 serverStatus, e2e::Slurp(dir + "/server.out").c_str());
    return r;
  }
  auto s = e2e::ReadStats(stats);
  if (s["client_cycles"] <= 0) return r;
  r.viewerMs = s["client_ms"] / s["client_cycles"];
  std::istringstream log(e2e::Slurp(dir + "/viewer.out"));
  std::vector<double> frame;
  for (std::string line; std::getline(log, line);) {
    double ms;
    if (!BandTime(line, &ms)) continue;
    frame.push_back(ms);
    if (static_cast<int>(frame.size()) == bands) r.bands.push_back(std::exchange(frame, {}));
  }
  r.ok = !r.bands.empty();
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Bands in stream order, each to the worker that is free first: when the last one ends.
double Makespan(const std::vector<double>& bands, int workers) {
  std::vector<double> freeAt(static_cast<size_t>(workers), 0.0);
  for (double b : bands) *std::min_element(freeAt.begin(), freeAt.end()) += b;
  return *std::max_element(freeAt.begin(), freeAt.end());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path();
  if (!fs::exists(build / "halvora") ||
      !fs::exists(build / "tools/render_server/halvora-render-server")) {
    std::fprintf(stderr, "build the halvora and halvora_render_server_tool targets in %s first\n",
                 build.c_str());
    return 1;
  }
  const int frames = Setting("E2E_FRAMES", 24, 4);
  const int bands = Setting("E2E_BANDS", 8, 1);
  const int runs = Setting("E2E_RUNS", 3, 1);
  char pattern[] = "/tmp/halvora-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";

  std::printf(
      "LOCO, 1920 x 1080 greyscale cine loop in %d bands over loopback, pre-encoded;\n"
      "%d frames per run, %d runs of each thread count alternating, median shown\n",
      bands, frames, runs);
  std::printf("processors: %u, load average before: %s\n", std::thread::hardware_concurrency(),
              LoadAverage().c_str());
  std::vector<double> one, two;
  std::vector<std::vector<double>> serialBands;
  for (int i = 0; i < runs; ++i)
    for (int threads : {1, 2}) {
      const Run r = RunViewer(build, threads, frames, bands, dir);
      if (!r.ok) {
        std::printf("run with %d threads failed\n", threads);
        return 1;
      }
      (threads == 1 ? one : two).push_back(r.viewerMs);
      // The first frame carries the start-up; the rest are the loop proper.
      if (threads == 1)
        serialBands.insert(serialBands.end(), r.bands.begin() + (r.bands.size() > 1),
                           r.bands.end());
    }
  const double t1 = Median(one), t2 = Median(two);

  // Each band's mean time over all frames of the 1-thread runs.
  std::vector<double> band(static_cast<size_t>(bands), 0.0);
  for (const auto& frame : serialBands)
    for (int b = 0; b < bands; ++b) band[b] += frame[b] / static_cast<double>(serialBands.size());
  double spread = 0;
  for (double b : band) spread += b;
  const double rest = std::max(0.0, t1 - spread);

  std::printf("\n%-24s %10s %10s %12s\n", "decode threads", "viewer ms", "frames/s", "vs 1 thread");
  auto line = [&](const char* label, double ms) {
    std::printf("%-24s %10.2f %10.1f %11.2fx\n", label, ms, 1000.0 / ms, t1 / ms);
  };
  line("1 (measured)", t1);
  line("2 (measured)", t2);
  line("2 (simulated)", rest + Makespan(band, 2));
  line("4 (simulated)", rest + Makespan(band, 4));
  line("8 (simulated)", rest + Makespan(band, 8));
  std::printf(
      "\n1 thread: %.2f ms of each frame decode and copy its %d bands (%.2f to %.2f ms "
      "each), %.2f ms the rest\n",
      spread, bands, *std::min_element(band.begin(), band.end()),
      *std::max_element(band.begin(), band.end()), rest);
  std::printf(
      "simulated: not measured. The 1-thread run's per-band times, scheduled on k workers "
      "in stream order,\nplus the rest of its frame time unchanged; it assumes a free "
      "core per worker.\n");
  std::printf("2 threads measured: %.2fx the 1-thread frame rate (goal 1.7x)\n", t1 / t2);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
