// Time to write a snapshot of a large framebuffer as PNG, row by row, with each compression of
// the row writer, against a plain copy of the same pixels measured in the same run; and the
// memory writing the snapshot takes beyond the framebuffer. Screens: unpainted, a screen-like
// mix (flat areas, a band of colour runs, a grey picture, text-like rows) and noise.
//   bench_snapshot [WIDTHxHEIGHT]   (default 4096x4096)

#include <omnithread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpu_timer.h"
#include "display/png_rows.h"
#include "display/snapshot.h"
#include "session/framebuffer.h"

namespace {

void Paint(Framebuffer& fb, const std::string& screen) {
  std::mt19937 random(7);
  int grey = 128;
  for (int y = 0; y < fb.Height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(fb.Bits() + static_cast<size_t>(y) * fb.Stride());
    for (int x = 0; x < fb.Width(); ++x) {
      uint32_t v = 0;
      if (screen == "noise") {
        v = random();
      } else if (screen == "screen") {
        const int band = 8 * y / fb.Height();
        if (band == 0 || band == 7) v = 0x303030;               // bars
        if (band == 1) v = (x / 97 % 2) ? 0x2040C0 : 0xE0E0F0;  // colour runs
        if (band >= 2 && band <= 4 && x < fb.Width() / 2) {     // grey picture
          grey = std::clamp(grey + int(random() % 7) - 3, 0, 255);
          v = uint32_t(grey) * 0x010101;
        }
        if (band >= 2 && band <= 4 && x >= fb.Width() / 2) v = 0xF0F0F0;  // empty window
        if (band >= 5 && band <= 6) v = (y % 16 < 10 && random() % 5 == 0) ? 0 : 0xFFFFFF;
      }
      row[x] = v;
    }
  }
}

const uint8_t* RgbRow(const Framebuffer& fb, int y, std::vector<uint8_t>& rgb) {
  const uint8_t* src = fb.Bits() + static_cast<size_t>(y) * fb.Stride();
  for (int x = 0; x < fb.Width(); ++x, src += 4) {
    rgb[x * 3] = src[2];
    rgb[x * 3 + 1] = src[1];
    rgb[x * 3 + 2] = src[0];
  }
  return rgb.data();
}

// The peak of this process's memory since the last reset, and the reset (Linux keeps the peak
// per process and forgets it on request).
long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
long CurrentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  int width = 4096, height = 4096;
  if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  Framebuffer fb;
  if (fb.Create(width, height, pixel_formats::k32Bit) != Framebuffer::CreateResult::Ok) return 1;
  const size_t bytes = static_cast<size_t>(fb.Stride()) * height;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("halvora-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "snapshot.png").string();
  omni_mutex lock;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  std::printf("snapshot of %dx%d (%.0f MiB framebuffer), CPU time, best of 3\n", width, height,
              double(bytes) / (1 << 20));
  for (const char* screen : {"unpainted", "screen", "noise"}) {
    Paint(fb, screen);
    std::vector<uint8_t> copy(bytes);
    const double copyS =
        bench::best_seconds([&] { std::memcpy(copy.data(), fb.Bits(), bytes); }, 0);
    copy = {};
    std::printf("%-10s memcpy %7.0f ms\n", screen, copyS * 1e3);
    const struct {
      const char* name;
      PngRowWriter::Compression compression;
    } modes[] = {{"thorough", PngRowWriter::Compression::Thorough},
                 {"runs", PngRowWriter::Compression::Runs},
                 {"runs-or-stored", PngRowWriter::Compression::RunsOrStored}};
    for (const auto& mode : modes) {
      const double s = bench::best_seconds(
          [&] {
            PngRowWriter png(path, width, height, mode.compression);
            for (int y = 0; y < height; ++y) png.WriteRow(RgbRow(fb, y, row));
            png.Finish();
          },
          0);
      std::printf("  %-16s %7.0f ms  %5.1fx memcpy  file %7.1f MiB\n", mode.name, s * 1e3,
                  s / copyS, double(std::filesystem::file_size(path)) / (1 << 20));
    }
    const long before = CurrentKb();
    ResetPeak();
    const double s = bench::best_seconds([&] { WriteSnapshot(fb, lock, path); }, 0);
    const double extra = double(PeakKb() - before) * 1024;
    std::printf(
        "  %-16s %7.0f ms  %5.1fx memcpy  file %7.1f MiB  memory beyond the framebuffer "
        "%.1f MiB (%.3f of it)\n",
        "snapshot", s * 1e3, s / copyS, double(std::filesystem::file_size(path)) / (1 << 20),
        extra / (1 << 20), extra / double(bytes));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
