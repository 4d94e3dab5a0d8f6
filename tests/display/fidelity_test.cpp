// The session's fidelity map as real rectangles leave it: a scripted server sends a sequence of
// updates over a real connection, the real decoders draw them, and after each update the map
// must say which pixels are exact and which lossy.
#include <gtest/gtest.h>

#include <omnithread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarlin.h"

#include "codec_support/images.h"
#include "codec_support/jpeg_compress.h"
#include "codec_support/streams.h"
#include "display/decoders.h"
#include "session/client_connection.h"
#include "support/session_harness.h"

using namespace rfbtest;

namespace {

// RFB encoding numbers for the rectangle headers; -223 is the desktop-size pseudo-encoding that
// resizes the screen, and kCodec rectangles carry the codec library's stream.
constexpr int32_t kRaw = 0, kCopyRect = 1, kTight = 7, kCodec = 9, kNewFBSize = -223;
constexpr uint16_t kWidth = 64, kHeight = 48;

struct Area {
  int x, y, w, h;
};

// One update of one rectangle, built for the 32-bit format of the script.
struct Update {
  const char* name;
  WireBuilder bytes;
  std::vector<Area> lossy;  // where the map must be lossy afterwards; exact everywhere else
  // The expected map size after the update; only the resize and the updates after it differ from
  // the starting 64x48.
  int width = kWidth, height = kHeight;
};

WireBuilder Rect(const Area& a, int32_t encoding) {
  WireBuilder w;
  w.UpdateHeader(1).RectHeader(uint16_t(a.x), uint16_t(a.y), uint16_t(a.w), uint16_t(a.h),
                               encoding);
  return w;
}

WireBuilder RawRect(const Area& a) {
  // Every pixel gets the same 32-bit colour, 4 bytes each; Raw is expected to leave its area
  // exact.
  return Rect(a, kRaw).Pixels(0x00336699, 4, size_t(a.w) * size_t(a.h));
}

WireBuilder CodecRect(const Area& a, uint32_t codec) {
  const quarlin_test::Image image =
      quarlin_test::make_image(quarlin_test::Content::screen, a.w, a.h, 32, 5);
  const quarlin_test::Encoded e = quarlin_test::encode(codec, image);
  EXPECT_EQ(e.result, 0) << "encoding with codec " << codec;
  // Three zero fields come before the encoded stream; the codec number decides whether the map
  // must record the area as lossy or exact.
  return Rect(a, kCodec).U32(0).U16(0).U16(0).Bytes(e.stream);
}

WireBuilder CopyRect(const Area& to, int fromX, int fromY) {
  return Rect(to, kCopyRect).U16(uint16_t(fromX)).U16(uint16_t(fromY));
}

WireBuilder TightJpegRect(const Area& a) {
  std::vector<uint8_t> rgb(size_t(a.w) * size_t(a.h) * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  const std::vector<uint8_t> jpeg = quarlin_test::compress_jpeg(
      rgb.data(), a.w, a.h, size_t(a.w) * 3, quarlin_test::JpegSamples::rgb, 80);
  WireBuilder w = Rect(a, kTight);
  // The Tight control byte selecting JPEG compression, followed by the compact length and the JPEG
  // data.
  w.U8(0x90);
  // The compact length: 7 bits a byte, low bits first.
  size_t n = jpeg.size();
  // Worked example: a 300-byte JPEG writes 0xAC (its low seven bits 0x2C with the continuation
  // bit), then 0x02 once n has become 2.
  while (n >= 0x80) {
    w.U8(uint8_t(n | 0x80));
    n >>= 7;
  }
  return w.U8(uint8_t(n)).Bytes(jpeg);
}

WireBuilder Resize(int width, int height) { return Rect({0, 0, width, height}, kNewFBSize); }

bool Within(const std::vector<Area>& areas, int x, int y) {
  // Areas are half-open: x runs from a.x up to but not including a.x + a.w.
  for (const Area& a : areas)
    if (x >= a.x && y >= a.y && x < a.x + a.w && y < a.y + a.h) return true;
  return false;
}

// Sends the update and compares every pixel of the map with the areas expected lossy.
void SendAndCheck(SessionHarness& harness, const Update& u) {
  SCOPED_TRACE(u.name);
  harness.Peer().Send(u.bytes);
  // Waiting for the update to finish keeps the map from being read before the decoder has marked
  // it.
  ASSERT_TRUE(harness.WaitRegionUpdated()) << "the update was not completed";
  ClientConnection& s = harness.Session();
  // The bitmap lock is held for the whole scan, so the map cannot change during it.
  omni_mutex_lock lock(s.BitmapLock());
  const FidelityMap& map = s.Fidelity();
  ASSERT_EQ(map.Width(), u.width);
  ASSERT_EQ(map.Height(), u.height);
  uint64_t expected = 0;
  int wrong = 0;
  for (int y = 0; y < u.height; ++y)
    for (int x = 0; x < u.width; ++x) {
      const bool lossy = Within(u.lossy, x, y);
      expected += lossy;
      // Only the first three wrong pixels are reported, so a wholly wrong map gives three
      // failures, not thousands; the total count below still catches the rest.
      if (map.LossyAt(x, y) != lossy && ++wrong <= 3)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") should be "
                      << (lossy ? "lossy" : "exact");
    }
  // Cross-checks the map's own lossy tally against the pixel-by-pixel count.
  EXPECT_EQ(map.LossyPixels(), expected);
}

TEST(FidelityTest, MapAfterEachRectangleOfASession) {
  RegisterDisplayDecoders();
  SessionHarness harness;
  HandshakeScript script;
  script.width = kWidth;
  script.height = kHeight;
  harness.Start(script);

  const Area cells{8, 8, 24, 16}, moved{40, 24, 24, 16};
  // Each update builds on the map the earlier ones left; for example, Raw over (16,8) 8x16 cuts
  // the lossy cells area, x 8 to 32, into x 8 to 16 and x 24 to 32.
  const Update updates[] = {
      {"Raw is exact", RawRect({0, 0, kWidth, kHeight}), {}},
      {"a colour-cell codec rectangle is lossy", CodecRect(cells, 0x1), {cells}},
      {"CopyRect carries the source's state", CopyRect(moved, cells.x, cells.y), {cells, moved}},
      {"Raw over part of a lossy area clears that part",
       RawRect({16, 8, 8, 16}),
       {{8, 8, 8, 16}, {24, 8, 8, 16}, moved}},
      {"a lossless codec over a lossy area clears it",
       CodecRect(moved, 0x40000004),
       {{8, 8, 8, 16}, {24, 8, 8, 16}}},
      {"Tight JPEG is lossy",
       TightJpegRect({0, 40, 20, 8}),
       {{8, 8, 8, 16}, {24, 8, 8, 16}, {0, 40, 20, 8}}},
      {"JPEG of the codec library is lossy, at the screen's corner",
       CodecRect({48, 32, 16, 16}, 0x2000),
       {{8, 8, 8, 16}, {24, 8, 8, 16}, {0, 40, 20, 8}, {48, 32, 16, 16}}},
      {"a new screen size starts a fresh map", Resize(80, 50), {}, 80, 50},
      {"and the fresh map takes rectangles",
       CodecRect({70, 40, 10, 10}, 0x8),
       {{70, 40, 10, 10}},
       80,
       50},
  };
  for (const Update& u : updates) {
    SendAndCheck(harness, u);
    // Later entries assume the earlier state, so a fatal failure stops the run.
    if (HasFatalFailure()) return;
  }
  ClientConnection& s = harness.Session();
  omni_mutex_lock lock(s.BitmapLock());
  // Update 9 made the tile lossy; the resize, update 8, made the map.
  EXPECT_EQ(s.Fidelity().SinceAt(75, 45), 9u);
  EXPECT_EQ(s.Fidelity().SinceAt(0, 0), 8u);
}

TEST(FidelityTest, SixteenBitPixelsMakeTheWholeScreenLossy) {
  RegisterDisplayDecoders();
  SessionHarness harness;
  HandshakeScript script;
  script.width = kWidth;
  script.height = kHeight;
  script.format = pixel_formats::k16Bit;
  harness.Start(script);
  // The Raw data is exact, yet with 16-bit pixels the map flags the format itself as lossy, so all
  // 64x48 = 3072 pixels count.
  harness.Peer().Send(
      Rect({0, 0, kWidth, kHeight}, kRaw).Pixels(0x1234, 2, size_t(kWidth) * kHeight));
  ASSERT_TRUE(harness.WaitRegionUpdated());
  ClientConnection& s = harness.Session();
  omni_mutex_lock lock(s.BitmapLock());
  EXPECT_TRUE(s.Fidelity().FormatLossy());
  EXPECT_EQ(s.Fidelity().LossyPixels(), uint64_t(kWidth) * kHeight);
}

}  // namespace
