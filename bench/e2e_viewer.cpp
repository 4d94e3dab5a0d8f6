// The viewer end to end: the real `halvora` binary, headless, against the reference render
// server over loopback, showing a 1920 x 1080 greyscale cine loop (every frame a new image).
// The server encodes the whole loop before the first update and then only replays its bytes,
// so that the viewer's time per frame (first byte of an update to its next request: reading,
// decoding and painting) is the viewer's own; the server's encoding is timed apart and printed
// as the frames a second the server itself could send. For each codec family, and for the same
// stream as Raw rectangles, it prints both, with the viewer's ratio to Raw; every update carries
// the whole screen. Then the time from connect to the first painted frame, split into
// handshake, codec benchmark and first update (the server's pre-encoding taken out). Build the
// `halvora` and `halvora_render_server_tool` targets first; the binaries are looked up beside
// this one's build folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cine_run.h"
#include "quarlin.h"

namespace {

namespace fs = std::filesystem;

struct Family {
  const char* name;
  std::vector<std::string> serverArgs;
};

// Raw rectangles and the selection (which admits lossy codecs only when told to) are lossless;
// a forced codec is what the library says it is.
bool Lossless(const Family& family) {
  const auto& a = family.serverArgs;
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "--codec")
      return !quarlin_is_lossy(static_cast<uint32_t>(std::stoul(a[i + 1], nullptr, 0)));
  return true;
}

// The viewer's image cache takes every lossless frame until its budget (256 MiB) is full; until
// then each frame needs fresh memory for its copy, afterwards the copy reuses the memory of the
// frame it evicts. The first cycles are timed apart from the sustained ones that follow.
constexpr double kCacheBudgetBytes = 256.0 * 1048576;
constexpr double kFrameBytes = 1920.0 * 1080 * 4;
const int kFillingCycles = int(kCacheBudgetBytes / kFrameBytes) + 2;

struct Result {
  bool ok = false;
  double viewerMs = 0;   // per frame, decode and paint, once the image cache is full
  double fillingMs = 0;  // the same while the cache fills
  double cycleMs = 0;    // per frame, whole round trip
  double bytesPerFrame = 0;
  double serverMs = 0;  // per frame, rendering and encoding on the server
  double handshakeMs = 0, benchmarkMs = 0, firstUpdateMs = 0, toFirstFrameMs = 0;
};

Result RunFamily(const fs::path& build, const cine::Scratch& scratch, const Family& family,
                 int frames) {
  Result r;
  const cine::Run run =
      cine::RunCineLoop(build, scratch, frames, family.serverArgs, {}, {}, family.name);
  if (!run.ok) return r;
  auto s = run.stats;
  const double cycles = s["client_cycles"], updates = s["updates"];
  if (cycles <= 0 || updates <= 0) return r;
  const double preEncodeMs = s["pre_encode_us"] / 1000.0, preEncoded = s["pre_encoded_frames"];
  if (preEncoded <= 0) return r;
  r.ok = true;
  r.serverMs = preEncodeMs / preEncoded;
  // Each cycle's time, the first (the first frame's) left out of both figures.
  double filling = 0, sustained = 0;
  int fillingCycles = 0, sustainedCycles = 0;
  for (int i = 2; i <= int(cycles); ++i) {
    const double ms = s["client_ms." + std::to_string(i)];
    if (i <= kFillingCycles)
      filling += ms, ++fillingCycles;
    else
      sustained += ms, ++sustainedCycles;
  }
  if (fillingCycles == 0 || sustainedCycles == 0) return r;
  r.viewerMs = sustained / sustainedCycles;
  r.fillingMs = filling / fillingCycles;
  // From the first update sent, after the server's pre-encoding, to the last.
  r.cycleMs =
      (s["mark.last_update_sent"] - s["mark.first_update_sent"]) / std::max(1.0, updates - 1);
  r.bytesPerFrame = s["update_bytes"] / updates;
  // The server's clock starts when it accepts the connection.
  r.handshakeMs = s["mark.server_init"];
  r.benchmarkMs = s["mark.capability_report"] - s["mark.set_encodings"];
  r.firstUpdateMs = s["mark.request_after_first_update"] - s["mark.first_request"] - preEncodeMs;
  r.toFirstFrameMs = s["mark.request_after_first_update"] - preEncodeMs;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = cine::BuildFolder(argc, argv);
  if (build.empty()) return 1;
  const char* framesAsked = std::getenv("E2E_FRAMES");
  const int frames =
      std::max(kFillingCycles + 3, framesAsked ? std::atoi(framesAsked) : kFillingCycles + 13);
  const cine::Scratch scratch;

  const std::vector<Family> families = {
      {"Raw rectangles", {"--encoding", "raw"}},
      {"codec Raw", {"--encoding", "codec", "--codec", "0"}},
      {"Packbits", {"--encoding", "codec", "--codec", "0x4"}},
      {"Packbits2 + lzo", {"--encoding", "codec", "--codec", "0x10020000"}},
      {"Colorcell", {"--encoding", "codec", "--codec", "0x1"}},
      {"Greycell", {"--encoding", "codec", "--codec", "0x8"}},
      {"DPCM", {"--encoding", "codec", "--codec", "0x10"}},
      {"LOCO", {"--encoding", "codec", "--codec", "0x80"}},
      {"LOCO + huffman", {"--encoding", "codec", "--codec", "0x40000080"}},
      {"JPEG quality 60", {"--encoding", "codec", "--codec", "0x2000"}},
      {"selection (lossless)", {"--encoding", "codec"}},
  };
  const double megapixels = 1920.0 * 1080.0 / 1e6;
  std::printf("1920 x 1080 greyscale cine loop over loopback, %d frames per run, pre-encoded\n",
              frames);
  std::printf(
      "viewer: ms a frame once the image cache is full (frames %d to %d); filling: frames 2 to "
      "%d, while it fills\n",
      kFillingCycles + 1, frames, kFillingCycles);
  std::printf("%-22s %10s %9s %9s %10s %10s %10s %12s %12s\n", "stream", "viewer ms", "viewer/s",
              "Mpx/s", "vs Raw", "filling ms", "server/s", "round trip", "bytes/frame");
  double rawMs = 0;
  Result first;
  std::string bestLossless;
  double bestLosslessMs = 0, locoMs = 0;
  for (const Family& f : families) {
    const Result r = RunFamily(build, scratch, f, frames);
    if (!r.ok) {
      std::printf("%-22s failed\n", f.name);
      continue;
    }
    if (rawMs == 0) {
      rawMs = r.viewerMs;
      first = r;
    }
    std::printf("%-22s %10.2f %9.1f %9.1f %9.2fx %10.2f %10.1f %10.2fms %12.0f\n", f.name,
                r.viewerMs, 1000.0 / r.viewerMs, megapixels * 1000.0 / r.viewerMs,
                rawMs / r.viewerMs, r.fillingMs, 1000.0 / r.serverMs, r.cycleMs, r.bytesPerFrame);
    if (Lossless(f) && (bestLosslessMs == 0 || r.viewerMs < bestLosslessMs)) {
      bestLosslessMs = r.viewerMs;
      bestLossless = f.name;
    }
    if (std::string(f.name) == "LOCO") locoMs = r.viewerMs;
  }
  if (bestLosslessMs > 0)
    std::printf("\nviewer alone, best lossless stream (%s): %.1f frames/s (goal 60)\n",
                bestLossless.c_str(), 1000.0 / bestLosslessMs);
  if (locoMs > 0) std::printf("viewer alone, LOCO: %.1f frames/s (goal 30)\n", 1000.0 / locoMs);
  if (first.ok) {
    std::printf(
        "\nconnect to first painted frame (Raw run, server's pre-encoding taken out): %.1f ms\n",
        first.toFirstFrameMs);
    std::printf("  handshake        %8.1f ms (%4.1f%%)\n", first.handshakeMs,
                100 * first.handshakeMs / first.toFirstFrameMs);
    std::printf("  codec benchmark  %8.1f ms (%4.1f%%)\n", first.benchmarkMs,
                100 * first.benchmarkMs / first.toFirstFrameMs);
    std::printf("  first update     %8.1f ms (%4.1f%%)\n", first.firstUpdateMs,
                100 * first.firstUpdateMs / first.toFirstFrameMs);
  }
  return first.ok ? 0 : 1;
}
