// What the real viewer knows of its screen's fidelity, against the reference render server: the
// mask of lossy pixels it writes beside its snapshot must be exactly what the rectangles the
// server logged make of the screen, and its summary line must give the same share.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::RunSession;
using e2e::SessionRun;

// One flag per pixel, as the server's log leaves them.
std::vector<uint8_t> ApplyLog(const std::vector<std::string>& log, int width, int height) {
  std::vector<uint8_t> lossy(size_t(width) * size_t(height), 0);
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
  for (const std::string& line : log) {
    std::istringstream in(line);
    int x, y, w, h;
    std::string how;
    in >> x >> y >> w >> h >> how;
    const std::vector<uint8_t> before = lossy;
    int sx = 0, sy = 0;
    if (how == "copy") in >> sx >> sy;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        if (!inside(x + c, y + r)) continue;
        uint8_t& p = lossy[size_t(y + r) * width + size_t(x + c)];
        if (how == "copy")
          p = inside(sx + c, sy + r) ? before[size_t(sy + r) * width + size_t(sx + c)] : p;
        else
          p = how == "lossy";
      }
  }
  return lossy;
}

// The share of lossy pixels the viewer's summary line gives, or -1 without one.
double SummaryShare(const std::string& output) {
  const size_t at = output.rfind("lossy pixels ");
  double share = -1;
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at, "lossy pixels %lf%%", &share) != 1)
    return -1;
  return share;
}

struct MaskCase {
  const char* name;
  std::vector<std::string> serverArgs;
  std::vector<std::string> viewerArgs;
  int updates;
  bool someLossy;  // the final screen holds lossy pixels
};

TEST(FidelityEndToEnd, MaskIsWhatTheServersLoggedRectanglesMakeOfTheScreen) {
  const MaskCase cases[] = {
      {"Tight with JPEG beside fills and palettes, and CopyRect",
       {"--encoding", "tight", "--frames", "4"},
       {"-quality", "6"},
       4,
       true},
      {"codec rectangles of JPEG",
       {"--encoding", "codec", "--codec", "0x2000", "--frames", "3"},
       {},
       3,
       true},
      {"lossless codec rectangles", {"--encoding", "codec", "--frames", "3"}, {}, 3, false},
      {"a still scene refreshed exactly after two lossy updates",
       {"--encoding", "codec", "--codec", "0x2000", "--frames", "3", "--refresh-after", "2"},
       {},
       4,
       false},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    run.serverArgs = {"--size", "320x240"};
    run.serverArgs.insert(run.serverArgs.end(), c.serverArgs.begin(), c.serverArgs.end());
    run.viewerArgs = c.viewerArgs;
    run.updates = c.updates;
    const RunResult r = RunSession(run);
    ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
    ASSERT_FALSE(r.rectangleLog.empty()) << r.Describe();
    ASSERT_EQ(r.lossyMask.size(), QSize(320, 240)) << r.Describe();
    const std::vector<uint8_t> expected = ApplyLog(r.rectangleLog, 320, 240);
    long lossy = 0, wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool want = expected[size_t(y) * 320 + size_t(x)];
        lossy += want;
        const bool shown = qGray(r.lossyMask.pixel(x, y)) > 127;
        if (shown != want && ++wrong <= 3)
          ADD_FAILURE() << "mask pixel (" << x << "," << y << ") is " << shown;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lossy > 0, c.someLossy) << lossy << " lossy pixels";
    EXPECT_NEAR(SummaryShare(r.viewerOutput), 100.0 * double(lossy) / (320.0 * 240.0), 0.006)
        << r.Describe();
  }
}

TEST(FidelityEndToEnd, RefreshAfterSendsTheWholeStillScreenExactly) {
  SessionRun run;
  run.serverArgs = {"--size", "320x240",  "--encoding", "codec",           "--codec",
                    "0x2000", "--frames", "3",          "--refresh-after", "2"};
  run.updates = 4;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_EQ(r.stats.count("exact_refreshes") ? r.stats.at("exact_refreshes") : "", "1")
      << r.Describe();
  // The refresh is the last update: the whole screen, every rectangle of it exact.
  ASSERT_FALSE(r.rectangleLog.empty());
  EXPECT_EQ(r.rectangleLog.back().find("lossy"), std::string::npos) << r.rectangleLog.back();
  const e2e::ImageDifference d = e2e::Compare(r.expected, r.snapshot);
  ASSERT_TRUE(d.sameSize) << r.Describe();
  EXPECT_EQ(d.maxError, 0) << "psnr " << d.psnr;
}

}  // namespace
