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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cine_run.h"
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

Run RunViewer(const fs::path& build, const cine::Scratch& scratch, int threads, int frames,
              int bands) {
  Run r;
  const cine::Run run = cine::RunCineLoop(
      build, scratch, frames,
      {"--bands", std::to_string(bands), "--encoding", "codec", "--codec", "0x80"},
      {"-console", "-loglevel", "0"}, {{"HALVORA_DECODE_THREADS", std::to_string(threads)}},
      std::to_string(threads) + " threads");
  if (!run.ok) return r;
  auto s = run.stats;
  if (s["client_cycles"] <= 0) return r;
  r.viewerMs = s["client_ms"] / s["client_cycles"];
  std::istringstream log(run.viewerOutput);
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

// Each band's mean time over the frames.
std::vector<double> MeanBands(const std::vector<std::vector<double>>& frames, int bands) {
  std::vector<double> mean(static_cast<size_t>(bands), 0.0);
  for (const auto& frame : frames)
    for (int b = 0; b < bands; ++b) mean[b] += frame[b] / static_cast<double>(frames.size());
  return mean;
}

// Bands in stream order, each to the worker that is free first: when the last one ends.
double Makespan(const std::vector<double>& bands, int workers) {
  std::vector<double> freeAt(static_cast<size_t>(workers), 0.0);
  for (double b : bands) *std::min_element(freeAt.begin(), freeAt.end()) += b;
  return *std::max_element(freeAt.begin(), freeAt.end());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = cine::BuildFolder(argc, argv);
  if (build.empty()) return 1;
  const int frames = Setting("E2E_FRAMES", 24, 4);
  const int bands = Setting("E2E_BANDS", 8, 1);
  const int runs = Setting("E2E_RUNS", 3, 1);
  const cine::Scratch scratch;

  std::printf(
      "LOCO, 1920 x 1080 greyscale cine loop in %d bands over loopback, pre-encoded;\n"
      "%d frames per run, %d runs of each thread count alternating, median shown\n",
      bands, frames, runs);
  std::printf("processors: %u, load average before: %s\n", std::thread::hardware_concurrency(),
              LoadAverage().c_str());
  std::vector<double> one, two;
  std::vector<std::vector<double>> serialBands, workerBands;
  for (int i = 0; i < runs; ++i)
    for (int threads : {1, 2}) {
      const Run r = RunViewer(build, scratch, threads, frames, bands);
      if (!r.ok) {
        std::printf("run with %d threads failed\n", threads);
        return 1;
      }
      (threads == 1 ? one : two).push_back(r.viewerMs);
      // The first frame carries the start-up; the rest are the loop proper.
      auto& kept = threads == 1 ? serialBands : workerBands;
      kept.insert(kept.end(), r.bands.begin() + (r.bands.size() > 1), r.bands.end());
    }
  const double t1 = Median(one), t2 = Median(two);

  const std::vector<double> band = MeanBands(serialBands, bands);
  double spread = 0, onWorkers = 0;
  for (double b : band) spread += b;
  for (double b : MeanBands(workerBands, bands)) onWorkers += b;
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
      "\n1 thread: %.2f ms of each frame decode its %d bands (%.2f to %.2f ms each, reading\n"
      "  the stream and the cache's copy of the image included) and copy them into the keyframe\n"
      "  and the framebuffer; %.2f ms the rest\n",
      spread, bands, *std::min_element(band.begin(), band.end()),
      *std::max_element(band.begin(), band.end()), rest);
  std::printf(
      "2 threads: the same decodes from memory and copies take %.2f ms per frame on the workers\n"
      "  (the cache's copies, which the workers make too, not included)\n",
      onWorkers);
  std::printf(
      "simulated: not measured. The 1-thread run's per-band times, scheduled on k workers "
      "in stream order,\nplus the rest of its frame time unchanged; it assumes a free "
      "core per worker.\n");
  for (const auto& [label, runsOf] : {std::pair{"1 thread", &one}, std::pair{"2 threads", &two}}) {
    std::printf("%s, each run (ms per frame):", label);
    for (double ms : *runsOf) std::printf(" %.2f", ms);
    std::printf("\n");
  }
  std::printf("2 threads measured: %.2fx the 1-thread frame rate (goal 1.7x)\n", t1 / t2);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
