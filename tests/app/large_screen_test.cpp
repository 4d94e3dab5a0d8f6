#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_runs.h"
#include "support/rfb_peer.h"
#include "support/wire_builder.h"

// A server may announce any screen up to the framebuffer cap. The real program, headless, is
// shown a screen painted whole by a scripted server that then goes away: it keeps one copy of
// the screen, writes the snapshot and its mask row by row, and ends once the server has gone.

namespace {

using namespace programtest;

struct Screen {
  uint16_t width, height;
  uint32_t background = 0x808080;
  uint32_t band = 0x2040C0;  // not grey: its runs are equal pixels, not equal bytes
  uint32_t corner = 0x00FF7F;
  int BandTop() const { return height / 80; }
  int NoiseTop() const { return height / 2; }
  static constexpr int kBandRows = 3, kNoiseRows = 4;
};

// One RRE rectangle over the whole screen (so that every byte of the framebuffer is written):
// a grey background, a band of colour, rows of noise one pixel at a time and a corner pixel.
// The noise colours go to *noise, row after row.
rfbtest::WireBuilder PaintWhole(const Screen& s, std::vector<uint32_t>* noise) {
  std::mt19937 random(s.width);
  const uint32_t subrectangles = 2 + uint32_t(s.width) * Screen::kNoiseRows;
  rfbtest::WireBuilder update;
  update.UpdateHeader(1).RectHeader(0, 0, s.width, s.height, 2).U32(subrectangles);
  update.Pixel(s.background, 4);
  update.Pixel(s.band, 4).U16(0).U16(uint16_t(s.BandTop())).U16(s.width).U16(Screen::kBandRows);
  for (int y = s.NoiseTop(); y < s.NoiseTop() + Screen::kNoiseRows; ++y)
    for (int x = 0; x < s.width; ++x) {
      noise->push_back(random() & 0xFFFFFF);
      update.Pixel(noise->back(), 4).U16(uint16_t(x)).U16(uint16_t(y)).U16(1).U16(1);
    }
  update.Pixel(s.corner, 4).U16(s.width - 1).U16(s.height - 1).U16(1).U16(1);
  return update;
}

struct Shown {
  int status = -1;
  long peakKb = 0;
  std::string output;
  std::vector<uint32_t> noise;
};

// The peak memory of the running program: VmHWM counts the pages of the program since its
// start, not those of the test that its process shared before (which the peak in the
// process's resource usage would include). Followed until the program has ended.
class PeakMemory {
 public:
  explicit PeakMemory(pid_t pid) : follower_([this, pid] { Follow(pid); }) {}
  ~PeakMemory() {
    if (follower_.joinable()) follower_.join();
  }
  long Kb() {
    if (follower_.joinable()) follower_.join();
    return peakKb_;
  }

 private:
  void Follow(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
      std::ifstream status(path);
      long kb = -1;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
      if (kb < 0) return;  // gone, or ended and no longer holding memory
      peakKb_ = std::max(peakKb_, kb);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  long peakKb_ = 0;
  std::thread follower_;
};

Shown ShowScreen(const Sandbox& box, const Screen& screen, const std::string& snapshot) {
  Shown shown;
  rfbtest::RfbPeer server;
  // Under AddressSanitizer freed blocks are kept in a quarantine of up to 256 MB, which would
  // count as the program's memory; a small one leaves the peak to what the program holds.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string quarantine =
      std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=8";
  const pid_t viewer =
      e2e::Spawn({HALVORA_VIEWER_BINARY, "-renderdisplay",
                  "127.0.0.1:" + std::to_string(server.Port()), "-snapshot", snapshot},
                 snapshot + ".out", box.Env({{"ASAN_OPTIONS", quarantine}}));
  std::optional<PeakMemory> peak;
  try {
    server.AcceptClient();
    peak.emplace(viewer);  // connected: the program runs, no longer the test's copy
    rfbtest::HandshakeScript script;
    script.width = screen.width;
    script.height = screen.height;
    const rfbtest::HandshakeTranscript t = server.ServeHandshake(script);
    EXPECT_EQ(t.clientFormat, pixel_formats::k32Bit);
    server.ReadUntil(3);
    server.Send(PaintWhole(screen, &shown.noise));
    server.CloseConnection();
  } catch (const rfbtest::PeerError& e) {
    ADD_FAILURE() << "server script: " << e.what();
  }
  shown.status = e2e::Wait(viewer, Clock::now() + kTimeLimit);
  if (peak) shown.peakKb = peak->Kb();
  shown.output = e2e::Slurp(snapshot + ".out");
  return shown;
}

QRgb Colour(uint32_t pixel) { return qRgb(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF); }

TEST(LargeScreen, OneCopyOfTheScreenAndTheSnapshotWrittenRowByRowAsTheServerLeaves) {
  Sandbox box;
  // What the program needs beside any framebuffer, measured the same way.
  const Shown tiny = ShowScreen(box, Screen{64, 48}, box.Path("tiny.png"));
  ASSERT_EQ(tiny.status, 0) << tiny.output;

  const Screen screen{8192, 8192};
  const std::string snapshot = box.Path("large.png");
  const Shown large = ShowScreen(box, screen, snapshot);
  ASSERT_EQ(large.status, 0) << large.output;
  EXPECT_NE(large.output.find("screen 8192x8192"), std::string::npos) << large.output;
  const double framebuffer = 8192.0 * 8192 * 4;
  const double grown = double(large.peakKb - tiny.peakKb) * 1024;
  EXPECT_GT(grown, 0.9 * framebuffer) << "the screen was not painted whole";
  EXPECT_LT(grown, 1.3 * framebuffer) << "peak " << large.peakKb << " KB over " << tiny.peakKb;

  // Qt reads images this large only when told to.
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(0);
  const QImage png(QString::fromStdString(snapshot));
  const QImage mask(QString::fromStdString(box.Path("large.lossy.png")));
  QImageReader::setAllocationLimit(limit);
  ASSERT_EQ(png.size(), QSize(8192, 8192));
  EXPECT_EQ(png.pixel(0, 0), Colour(screen.background));
  EXPECT_EQ(png.pixel(4321, screen.BandTop() + 1), Colour(screen.band));
  EXPECT_EQ(png.pixel(8191, 8191), Colour(screen.corner));
  EXPECT_EQ(png.pixel(8190, 8191), Colour(screen.background));
  int wrong = 0;
  for (int row = 0; row < Screen::kNoiseRows; ++row)
    for (int x = 0; x < 8192; ++x)
      wrong += png.pixel(x, screen.NoiseTop() + row) != Colour(large.noise[row * 8192 + x]);
  EXPECT_EQ(wrong, 0);

  ASSERT_EQ(mask.size(), QSize(8192, 8192));
  int lossy = 0;
  for (const int y : {0, screen.NoiseTop(), 8191})
    for (int x = 0; x < 8192; ++x) lossy += qGray(mask.pixel(x, y)) > 127;
  EXPECT_EQ(lossy, 0);
}

}  // namespace
