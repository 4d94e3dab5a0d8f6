// The real viewer, headless, against the reference render server over loopback: every
// encoding the viewer takes and every codec family, the viewer's snapshot compared with the
// screen the server says it sent; cache references, difference frames, recovery after a
// spoilt stream, resizing, bell and cut text, authentication.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>

#include "e2e/e2e_harness.h"

namespace {

using e2e::Compare;
using e2e::RunResult;
using e2e::RunSession;
using e2e::SessionRun;

// A small screen keeps the runs short; the scene still has flat, noisy and text areas and a
// moving overlay at this size.
const std::vector<std::string> kScreen = {"--size", "320x240"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void ExpectSameScreen(const RunResult& r) {
  const e2e::ImageDifference d = Compare(r.expected, r.snapshot);
  ASSERT_TRUE(d.sameSize) << r.Describe();
  EXPECT_EQ(d.maxError, 0) << "psnr " << d.psnr;
}

struct EncodingCase {
  const char* name;
  std::vector<std::string> serverArgs;
  std::vector<std::string> viewerArgs;
  const char* label;  // what the server must have sent at least once
};

TEST(ViewerServerTest, EveryClassicEncodingShowsExactlyTheServersScreen) {
  const EncodingCase cases[] = {
      {"raw", {"--encoding", "raw"}, {}, "Raw"},
      {"copyrect", {"--encoding", "copyrect"}, {}, "CopyRect"},
      {"rre", {"--encoding", "rre"}, {}, "RRE"},
      {"corre", {"--encoding", "corre"}, {}, "CoRRE"},
      {"hextile", {"--encoding", "hextile"}, {}, "Hextile"},
      {"zlib", {"--encoding", "zlib"}, {}, "Zlib"},
      {"tight", {"--encoding", "tight"}, {}, "Tight"},
      {"zlibhex", {"--encoding", "zlibhex"}, {}, "ZlibHex"},
      {"hextile at 16 bits", {"--encoding", "hextile", "--bpp", "16"}, {}, "Hextile"},
      {"tight at 16 bits", {"--encoding", "tight", "--bpp", "16"}, {}, "Tight"},
      {"zlibhex at 16 bits", {"--encoding", "zlibhex", "--bpp", "16"}, {}, "ZlibHex"},
      {"raw at 16 bits with compress level",
       {"--encoding", "raw", "--bpp", "16"},
       {"-compresslevel", "1"},
       "Raw"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    run.serverArgs = Join(Join(kScreen, {"--frames", "6"}), c.serverArgs);
    run.viewerArgs = c.viewerArgs;
    run.updates = 6;
    const RunResult r = RunSession(run);
    ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
    EXPECT_EQ(r.serverStatus, 0) << r.Describe();
    EXPECT_GT(r.Rectangles(c.label), 0) << r.Describe();
    ExpectSameScreen(r);
  }
}

TEST(ViewerServerTest, TightSendsJpegWhenTheViewerAsksForAQualityLevel) {
  SessionRun run;
  run.serverArgs = Join(kScreen, {"--frames", "3", "--encoding", "tight"});
  run.viewerArgs = {"-quality", "6"};
  run.updates = 3;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_GT(r.Rectangles("Tight JPEG"), 0) << r.Describe();
  const e2e::ImageDifference d = Compare(r.expected, r.snapshot);
  ASSERT_TRUE(d.sameSize);
  EXPECT_GT(d.maxError, 0) << "JPEG is lossy; an exact screen means it was not used";
  EXPECT_GT(d.psnr, 30.0);
}

struct CodecCase {
  const char* name;
  uint32_t codec;
  int bpp;
  double minimumPsnr;           // infinity: exact
  const char* label = nullptr;  // the codec's printed name, when the case's name says more
};

TEST(ViewerServerTest, EveryCodecFamilyThroughCodecRectangles) {
  constexpr double exact = INFINITY;
  const CodecCase cases[] = {
      {"Raw", 0x0, 32, exact},
      {"Packbits + huffman", 0x40000004, 32, exact},
      {"Packbits2 + lzo", 0x10020000, 32, exact},
      {"Packbits2 + bzip2", 0x20020000, 32, exact},
      {"DPCM", 0x10, 32, exact},
      {"NoAlphachannel", 0x20, 32, exact},
      {"LOCO", 0x80, 32, exact},
      {"LOCO difference", 0x400, 32, exact},
      {"Packbits2 difference + lzo", 0x10001000, 32, exact},
      {"Colorcell", 0x1, 32, 35.0},
      {"ExtendedColorcell", 0x2, 32, 33.0},
      {"Greycell", 0x8, 32, 35.0},
      {"JPEG quality 60", 0x2000, 32, 30.0},
      {"JPEG (greyscale) quality 30", 0x10000, 32, 26.0},
      {"Packbits at 16 bits", 0x4, 16, exact, "Packbits"},
      {"Colorcell at 16 bits", 0x1, 16, 30.0, "Colorcell"},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", c.codec);
    run.serverArgs = Join(kScreen, {"--frames", "5", "--encoding", "codec", "--codec", id, "--bpp",
                                    std::to_string(c.bpp)});
    run.updates = 5;
    const RunResult r = RunSession(run);
    ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
    EXPECT_EQ(r.serverStatus, 0) << r.Describe();
    EXPECT_GT(r.Rectangles(std::string("codec ") + (c.label ? c.label : c.name)), 0)
        << r.Describe();
    EXPECT_EQ(r.viewerOutput.find("Error in quarlin decoding"), std::string::npos) << r.Describe();
    const e2e::ImageDifference d = Compare(r.expected, r.snapshot);
    ASSERT_TRUE(d.sameSize) << r.Describe();
    if (std::isinf(c.minimumPsnr))
      EXPECT_EQ(d.maxError, 0) << "psnr " << d.psnr;
    else
      EXPECT_GT(d.psnr, c.minimumPsnr);
  }
}

TEST(ViewerServerTest, SelectionUsesDifferenceFramesAndRepeatedImagesComeFromTheCache) {
  // The scene repeats every 24 steps: in the second round the same areas change in the same
  // way, so the server finds them in its model of the viewer's cache.
  SessionRun run;
  run.serverArgs = Join(kScreen, {"--frames", "30", "--encoding", "codec"});
  run.updates = 30;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_GT(r.Rectangles("codec Cached quarlin image"), 0) << r.Describe();
  EXPECT_GT(r.Rectangles("codec Packbits2 difference + lzo"), 0) << r.Describe();
  EXPECT_NE(r.viewerOutput.find("codec=Cached quarlin image"), std::string::npos);
  EXPECT_EQ(r.viewerOutput.find("Error in quarlin decoding"), std::string::npos) << r.Describe();
  ExpectSameScreen(r);
}

TEST(ViewerServerTest, PreEncodedLoopReplaysToTheServersScreen) {
  // The server encodes all steps before the first update and then only replays the bytes:
  // the viewer's keyframe and cache follow the recording (difference frames and, in the
  // second round of the scene, cache references) and it ends on the server's last screen.
  SessionRun run;
  run.serverArgs = Join(kScreen, {"--frames", "30", "--encoding", "codec", "--pre-encode"});
  run.updates = 30;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_EQ(r.stats.at("pre_encoded_frames"), "30");
  EXPECT_EQ(r.stats.at("updates"), "30");
  EXPECT_GT(r.Rectangles("codec Cached quarlin image"), 0) << r.Describe();
  EXPECT_EQ(r.viewerOutput.find("Error in quarlin decoding"), std::string::npos) << r.Describe();
  ExpectSameScreen(r);
}

TEST(ViewerServerTest, BandsCutEveryUpdateIntoRowsThatTogetherShowTheScreen) {
  SessionRun run;
  run.serverArgs = Join(kScreen, {"--frames", "3", "--full-frames", "--encoding", "codec",
                                  "--codec", "4", "--bands", "4"});
  run.updates = 3;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_EQ(r.Rectangles("codec Packbits"), 12) << r.Describe();
  ExpectSameScreen(r);
}

TEST(ViewerServerTest, BandsDecodedOnSeveralThreadsShowTheServersScreen) {
  // Three workers decode the bands of each update side by side: the selection's difference
  // frames against the keyframe, cache references in the second round of the pre-encoded
  // loop, and a spoilt reference whose failure empties the cache between the bands.
  struct Case {
    const char* name;
    std::vector<std::string> serverArgs;
    int updates;
    long cacheResets;
  };
  const Case cases[] = {
      {"pre-encoded selection", {"--frames", "30", "--encoding", "codec", "--pre-encode"}, 30, 0},
      {"spoilt stream", {"--frames", "8", "--encoding", "codec", "--corrupt-update", "3"}, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    run.serverArgs = Join(Join(kScreen, {"--bands", "3"}), c.serverArgs);
    run.viewerEnvironment = {{"HALVORA_DECODE_THREADS", "3"}};
    run.updates = c.updates;
    const RunResult r = RunSession(run);
    ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
    EXPECT_NE(r.viewerOutput.find("Decoding updates on 3 threads"), std::string::npos)
        << r.Describe();
    EXPECT_GT(r.Rectangles("codec Cached quarlin image"), 0) << r.Describe();
    EXPECT_EQ(r.Received("cache reset"), c.cacheResets) << r.Describe();
    ExpectSameScreen(r);
  }
}

TEST(ViewerServerTest, ViewerRecoversFromASpoiltStream) {
  // Update 3 refers to an image the viewer does not hold: it logs the failure, empties its
  // cache and says so; the server forgets what it believed the viewer holds and sends the
  // screen again, and what follows decodes. One update more than frames covers the resend.
  SessionRun run;
  run.serverArgs = Join(kScreen, {"--frames", "8", "--encoding", "codec", "--corrupt-update", "3"});
  run.updates = 9;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_NE(r.viewerOutput.find("Error in quarlin decoding (codec=Cached quarlin image)"),
            std::string::npos)
      << r.Describe();
  EXPECT_EQ(r.Received("cache reset"), 1) << r.Describe();
  EXPECT_EQ(r.stats.at("updates"), "9");
  ExpectSameScreen(r);
}

TEST(ViewerServerTest, NewScreenSizeBellAndCutText) {
  // Updates: step 0, step 1, the new size alone, the whole new screen, step 2.
  SessionRun run;
  run.serverArgs =
      Join(kScreen, {"--frames", "3", "--encoding", "hextile", "--resize-after", "2:200x150",
                     "--bell-every", "2", "--cut-text", "HELLO FROM THE NODE"});
  run.updates = 5;
  const RunResult r = RunSession(run);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_EQ(r.Rectangles("NewFBSize"), 1) << r.Describe();
  EXPECT_EQ(r.snapshot.size(), QSize(200, 150));
  ExpectSameScreen(r);
  EXPECT_NE(r.viewerOutput.find("Bell!"), std::string::npos) << r.Describe();
  EXPECT_NE(r.viewerOutput.find("Read remote clipboard change"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.Rectangles("Bell"), 2) << r.Describe();
}

TEST(ViewerServerTest, DesChallengeAdmitsTheRightPasswordOnly) {
  SessionRun good;
  good.serverArgs = Join(kScreen, {"--frames", "1", "--encoding", "raw"});
  good.password = "s3cret-longer-than-8";
  const RunResult ok = RunSession(good);
  ASSERT_EQ(ok.viewerStatus, 0) << ok.Describe();
  ExpectSameScreen(ok);

  SessionRun bad = good;
  bad.viewerArgs = {"-password", "wrong"};  // the later switch wins in the viewer
  const RunResult refused = RunSession(bad);
  EXPECT_NE(refused.viewerStatus, 0) << refused.Describe();
  EXPECT_NE(refused.serverOutput.find("authentication failed"), std::string::npos)
      << refused.Describe();
  EXPECT_TRUE(refused.snapshot.isNull() || refused.stats.count("updates") == 0 ||
              refused.stats.at("updates") == "0");
}

TEST(ViewerServerTest, ImageFolderIsShownImageByImage) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("halvora-e2e-images-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int n = 0; n < 2; ++n) {
    QImage image(150, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 150; ++x)
        image.setPixel(x, y, qRgb((x * 3 + n * 90) & 255, (y * 5) & 255, (x ^ y) & 255));
    ASSERT_TRUE(image.save(
        QString::fromStdString((dir / ("image" + std::to_string(n) + ".png")).string())));
  }
  SessionRun run;
  run.serverArgs = {"--images", dir.string(), "--frames", "2", "--encoding", "codec"};
  run.updates = 2;
  const RunResult r = RunSession(run);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.viewerStatus, 0) << r.Describe();
  EXPECT_EQ(r.snapshot.size(), QSize(150, 100));
  ExpectSameScreen(r);
  // The second image, not the first.
  EXPECT_EQ(r.snapshot.pixel(10, 0), qRgb((30 + 90) & 255, 0, 10));
}

}  // namespace
