// Codec rectangles (encoding 9) through a whole session: a scripted server sends Quarlin
// streams built by the codec library's own encoder over a real connection, and the tests look
// at the framebuffer, the keyframe buffer, the image cache and what the client answers.
#include <gtest/gtest.h>

#include <omnithread.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quarlin.h"

#include "core/log.h"
#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "display/decoders.h"
#include "platform/debug_output.h"
#include "session/client_connection.h"
#include "support/session_harness.h"

using namespace rfbtest;
using quarlin_test::Content;
using quarlin_test::Image;
using quarlin_test::make_image;

namespace {

constexpr int32_t kCodecEncoding = 9;
constexpr int32_t kRawEncoding = 0;
constexpr uint32_t kRaw = 0x0, kPackbits = 0x4, kDpcm = 0x10, kCached = 0x40000;
constexpr uint16_t kScreenWidth = 160, kScreenHeight = 120;
constexpr const char* kPrivateLevel = "RFB 003.042\n";
constexpr const char* kLaterVersion = "RFB 004.001\n";

struct ContextDeleter {
  void operator()(quarlin_ctx* ctx) const { quarlin_free_context(ctx); }
};
using ContextPtr = std::unique_ptr<quarlin_ctx, ContextDeleter>;

std::vector<uint8_t> Encode(uint32_t codec, const Image& image, const Image* previous = nullptr,
                            const quarlin_test::EncodeOptions& options = {}) {
  const quarlin_test::Encoded e = quarlin_test::encode(codec, image, previous, options);
  EXPECT_EQ(e.result, 0) << "encoding with codec " << codec;
  return e.stream;
}

// The server's difference codec: the first one this build both encodes and decodes. "Packbits2
// difference" comes first because it decodes against any reference, so a wrong reference shows
// on the screen rather than as a refused stream.
uint32_t DifferenceCodec() {
  for (uint32_t codec : {0x1000u, 0x100u, 0x400u})
    if (quarlin_can_encode(codec, 32) && quarlin_can_decode(codec, 32)) return codec;
  return 0;
}

struct CodecHeader {
  uint32_t numBytes = 0;
  uint16_t useKeyframe = 0;
  uint16_t keepKeyframe = 0;
};

WireBuilder& CodecRect(WireBuilder& w, int x, int y, int width, int height,
                       const std::vector<uint8_t>& stream, CodecHeader header = {}) {
  return w.RectHeader(uint16_t(x), uint16_t(y), uint16_t(width), uint16_t(height), kCodecEncoding)
      .U32(header.numBytes)
      .U16(header.useKeyframe)
      .U16(header.keepKeyframe)
      .Bytes(stream);
}

WireBuilder& RawRect(WireBuilder& w, const Image& image, int x, int y) {
  w.RectHeader(uint16_t(x), uint16_t(y), uint16_t(image.width), uint16_t(image.height),
               kRawEncoding);
  return w.Bytes(image.packed());
}

// One running session on a screen of kScreenWidth x kScreenHeight at 32 bits per pixel.
class CodecRectangleSession {
 public:
  explicit CodecRectangleSession(const char* version = kPrivateLevel) {
    RegisterDisplayDecoders();
    HandshakeScript script;
    script.version = version;
    script.width = kScreenWidth;
    script.height = kScreenHeight;
    harness_.Start(script);
  }

  RfbPeer& Peer() { return harness_.Peer(); }
  SessionHarness& Harness() { return harness_; }
  quarlin_ctx* Codec() { return harness_.Session().CodecContext(); }

  // Sends the bytes and waits until the update they end with has been drawn.
  void SendUpdate(const WireBuilder& bytes) {
    Peer().Send(bytes);
    ASSERT_TRUE(harness_.WaitRegionUpdated()) << "the update was not completed";
  }
  // One update holding one codec rectangle.
  void SendCodecRect(int x, int y, int width, int height, const std::vector<uint8_t>& stream,
                     CodecHeader header = {}) {
    WireBuilder w;
    w.UpdateHeader(1);
    CodecRect(w, x, y, width, height, stream, header);
    SendUpdate(w);
  }

  uint32_t Pixel(int x, int y) { return harness_.PixelAt(x, y); }
  uint32_t KeyframePixel(int x, int y) {
    ClientConnection& s = harness_.Session();
    omni_mutex_lock lock(s.BitmapLock());
    Framebuffer& fb = s.GetFramebuffer();
    return fb.ReadPixel(fb.Keyframe() + size_t(y) * fb.Stride() + size_t(x) * fb.BytesPerPixel());
  }

  // Every pixel of the screen, row by row.
  std::vector<uint32_t> Screen() {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  }

  // Counts the pixels of the image placed at (x, y) that differ from the framebuffer (or the
  // keyframe buffer); pixels outside the screen are not compared.
  int Mismatches(const Image& image, int x, int y, bool keyframe = false) {
    int wrong = 0;
    for (int row = 0; row < image.height; ++row)
      for (int col = 0; col < image.width; ++col) {
        const int sx = x + col, sy = y + row;
        if (sx >= kScreenWidth || sy >= kScreenHeight) continue;
        const uint32_t actual = keyframe ? KeyframePixel(sx, sy) : Pixel(sx, sy);
        if (actual != image.pixel(col, row)) ++wrong;
      }
    return wrong;
  }

 private:
  SessionHarness harness_;
};

// ---- successful rectangles ----

struct DrawnCase {
  const char* name;
  uint32_t codec;
  int x, y, width, height;
  uint32_t numBytes;
};

TEST(CodecRectangle, LosslessRectanglesLandInFramebufferAndKeyframe) {
  const DrawnCase cases[] = {
      {"Raw at the origin", kRaw, 0, 0, 16, 8, 0},
      {"Packbits inside", kPackbits, 10, 5, 33, 20, 0},
      {"DPCM at the bottom right corner", kDpcm, kScreenWidth - 40, kScreenHeight - 30, 40, 30, 0},
      {"Packbits clipped at the right edge", kPackbits, kScreenWidth - 10, 50, 30, 12, 0},
      {"num_bytes set is only a warning", kPackbits, 3, 90, 20, 10, 1234},
  };
  CodecRectangleSession s;
  uint32_t seed = 1;
  for (const DrawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = make_image(Content::screen, c.width, c.height, 32, seed++);
    const uint32_t before = s.Pixel(c.x - 1 >= 0 ? c.x - 1 : c.x + c.width, c.y);
    s.SendCodecRect(c.x, c.y, c.width, c.height, Encode(c.codec, image), {c.numBytes, 0, 0});
    EXPECT_EQ(s.Mismatches(image, c.x, c.y), 0);
    EXPECT_EQ(s.Mismatches(image, c.x, c.y, true), 0) << "keyframe";
    EXPECT_EQ(s.Pixel(c.x - 1 >= 0 ? c.x - 1 : c.x + c.width, c.y), before)
        << "drawn beside the rectangle";
  }
  EXPECT_TRUE(s.Peer().Silent(100)) << "a successful decode sends nothing";
}

TEST(CodecRectangle, KeepKeyframeLeavesTheReferenceForTheNextDifference) {
  const uint32_t diff = DifferenceCodec();
  ASSERT_NE(diff, 0u) << "no difference codec in this build";
  struct Place {
    const char* name;
    int x, y, width, height;
  };
  // A band across the whole width is decoded in the keyframe's own rows when it becomes the
  // keyframe; a rectangle inside goes through the decode buffer.
  for (const Place& p :
       {Place{"inside", 20, 10, 48, 40}, Place{"whole width", 0, 30, kScreenWidth, 40}}) {
    SCOPED_TRACE(p.name);
    const Image a = make_image(Content::medical, p.width, p.height, 32, 11);
    const Image b = make_image(Content::screen, p.width, p.height, 32, 12);
    const Image c = make_image(Content::medical, p.width, p.height, 32, 13);
    const std::vector<uint8_t> cAgainstA = Encode(diff, c, &a);
    // The test only tells the references apart if decoding against the newer pixels goes wrong.
    const quarlin_test::Decoded wrongReference = quarlin_test::decode(cAgainstA, &b);
    ASSERT_EQ(wrongReference.result, 0);
    ASSERT_FALSE(quarlin_test::compare(wrongReference.image, c).identical);

    CodecRectangleSession s;
    s.SendCodecRect(p.x, p.y, p.width, p.height, Encode(kPackbits, a));
    s.SendCodecRect(p.x, p.y, p.width, p.height, Encode(kPackbits, b), {0, 0, 1});
    EXPECT_EQ(s.Mismatches(b, p.x, p.y), 0) << "the framebuffer shows the new pixels";
    EXPECT_EQ(s.Mismatches(a, p.x, p.y, true), 0) << "the keyframe keeps the old ones";

    s.SendCodecRect(p.x, p.y, p.width, p.height, cAgainstA, {0, 1, 0});
    EXPECT_EQ(s.Mismatches(c, p.x, p.y), 0) << "decoded against the keyframe";
    EXPECT_EQ(s.Mismatches(c, p.x, p.y, true), 0) << "and entered into it";
    EXPECT_TRUE(s.Peer().Silent(100));
  }
}

TEST(CodecRectangle, StreamsLongerThanOneReadLeaveTheFollowingMessagesInStep) {
  // Each stream is larger than the 64 KiB the reader takes per read, and everything comes in
  // one send, so the reader ends each stream in the middle of a read.
  const Image whole = make_image(Content::random, kScreenWidth, kScreenHeight, 32, 90);
  const Image half = make_image(Content::random, kScreenWidth, kScreenHeight / 2, 32, 91);
  const Image small = make_image(Content::screen, 7, 9, 32, 92);
  const Image last = make_image(Content::gradient, 30, 3, 32, 93);
  WireBuilder w;
  w.UpdateHeader(3);
  CodecRect(w, 0, 0, whole.width, whole.height, Encode(kRaw, whole));
  RawRect(w, small, 3, 4);
  CodecRect(w, 0, kScreenHeight / 2, half.width, half.height, Encode(kPackbits, half));
  w.UpdateHeader(1);
  RawRect(w, last, 100, 0);

  CodecRectangleSession s;
  s.Peer().Send(w);
  ASSERT_TRUE(s.Harness().WaitRegionUpdated());
  ASSERT_TRUE(s.Harness().WaitRegionUpdated());
  Image expected = whole;
  for (int y = 0; y < half.height; ++y)
    for (int x = 0; x < half.width; ++x)
      expected.set_pixel(x, kScreenHeight / 2 + y, half.pixel(x, y));
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x) expected.set_pixel(3 + x, 4 + y, small.pixel(x, y));
  for (int y = 0; y < last.height; ++y)
    for (int x = 0; x < last.width; ++x) expected.set_pixel(100 + x, y, last.pixel(x, y));
  EXPECT_EQ(s.Mismatches(expected, 0, 0), 0);
  EXPECT_TRUE(s.Peer().Silent(100));
}

// ---- failures the session recovers from ----

// A failing rectangle over a tagged image that is in the cache, followed in the same send by
// a Raw rectangle and a second update: the session must read both from the right place.
struct FailureCase {
  const char* name;
  int x, y, width, height;
  CodecHeader header;
  std::vector<uint8_t> stream;
};

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  const uint32_t diff = DifferenceCodec();
  // Random pixels, so that a stream decoded against any reference would change the screen.
  const Image prev = make_image(Content::random, 30, 20, 32, 21);
  const Image next = make_image(Content::random, 30, 20, 32, 22);
  if (diff) {
    cases.push_back(
        {"difference stream without use-keyframe", 5, 5, 30, 20, {}, Encode(diff, next, &prev)});
    // Its reference rows would run past the end of the keyframe buffer.
    cases.push_back({"difference stream for a rectangle reaching off the screen",
                     kScreenWidth - 10,
                     kScreenHeight - 10,
                     30,
                     20,
                     {0, 1, 0},
                     Encode(diff, next, &prev)});
  }
  cases.push_back({"16-bit stream in a 32-bit session",
                   5,
                   5,
                   30,
                   20,
                   {},
                   Encode(kPackbits, make_image(Content::screen, 30, 20, 16, 23))});
  cases.push_back({"image larger than its rectangle",
                   5,
                   5,
                   20,
                   10,
                   {},
                   Encode(kPackbits, make_image(Content::screen, 30, 20, 32, 24))});
  cases.push_back({"image smaller than its rectangle",
                   5,
                   5,
                   30,
                   20,
                   {},
                   Encode(kPackbits, make_image(Content::screen, 20, 10, 32, 25))});
  // Refused inside the payload: the tile size 0 is read after the framing has started.
  cases.push_back({"tile size 0",
                   5,
                   5,
                   30,
                   20,
                   {},
                   quarlin_test::StreamWriter()
                       .header_v2(kRaw, 30, 20, 32)
                       .tile(0)
                       .chunk(std::vector<uint8_t>(700, 0x5A))
                       .chunk(std::vector<uint8_t>(9, 0x11))
                       .end_marker()
                       .data()});
  // A payload that ends short: the codec runs into the end marker mid-image.
  cases.push_back({"payload ending mid-image",
                   5,
                   5,
                   30,
                   20,
                   {},
                   quarlin_test::StreamWriter()
                       .header_v2(kRaw, 30, 20, 32)
                       .tile(30)
                       .chunk(std::vector<uint8_t>(1000, 0x77))
                       .end_marker()
                       .data()});
  // A cache reference to an image the client does not hold.
  cases.push_back(
      {"reference to an uncached image",
       5,
       5,
       80,
       80,
       {},
       quarlin_test::StreamWriter().header_v2(kCached, 80, 80, 32, 0xBAD, 0xF00D, 0, 0, 0).data()});
  return cases;
}

void RunFailureCases(const char* version, bool notice) {
  SCOPED_TRACE(version);
  CodecRectangleSession s(version);
  const Image tagged = make_image(Content::screen, 80, 80, 32, 30);
  quarlin_test::EncodeOptions cacheable;
  cacheable.tag = 0x7A6;
  cacheable.checksum = 0x1234;
  const std::vector<uint8_t> taggedStream = Encode(kPackbits, tagged, nullptr, cacheable);
  uint32_t seed = 40;
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // The tagged image is in the cache and on the screen under the failing rectangle.
    s.SendCodecRect(0, 0, 80, 80, taggedStream);
    ASSERT_EQ(quarlin_cache_entry_count(s.Codec()), 1u);
    ASSERT_EQ(s.Mismatches(tagged, 0, 0), 0);

    const Image after = make_image(Content::screen, 12, 7, 32, seed++);
    const Image second = make_image(Content::gradient, 9, 5, 32, seed++);
    // What the screen must show afterwards: the two Raw rectangles and nothing else new.
    std::vector<uint32_t> expected = s.Screen();
    for (const auto& [image, x, y] : {std::tuple{&after, 100, 90}, std::tuple{&second, 140, 100}})
      for (int row = 0; row < image->height; ++row)
        for (int col = 0; col < image->width; ++col)
          expected[size_t(y + row) * kScreenWidth + size_t(x + col)] = image->pixel(col, row);
    WireBuilder w;
    w.UpdateHeader(2);
    CodecRect(w, c.x, c.y, c.width, c.height, c.stream, c.header);
    RawRect(w, after, 100, 90);
    w.UpdateHeader(1);
    RawRect(w, second, 140, 100);
    s.Peer().Send(w);
    ASSERT_TRUE(s.Harness().WaitRegionUpdated());
    ASSERT_TRUE(s.Harness().WaitRegionUpdated()) << "the second update was not read";

    EXPECT_EQ(s.Mismatches(after, 100, 90), 0) << "the rectangle after the stream was misread";
    EXPECT_EQ(s.Mismatches(second, 140, 100), 0) << "the update after the stream was misread";
    EXPECT_TRUE(s.Screen() == expected) << "the failed rectangle drew something";
    if (notice) {
      const ClientMessage m = s.Peer().ReadClientMessage();
      EXPECT_EQ(m.bytes, (std::vector<uint8_t>{252, 0, 0, 3}));
      EXPECT_EQ(quarlin_cache_entry_count(s.Codec()), 0u) << "the cache was kept";
    } else {
      EXPECT_EQ(quarlin_cache_entry_count(s.Codec()), 1u) << "the cache was emptied";
    }
    EXPECT_TRUE(s.Peer().Silent(100)) << "more than the notice was sent";
  }
  EXPECT_TRUE(s.Harness().Boxes().empty()) << "a decoding failure was shown to the user";
}

TEST(CodecRectangle, FailedDecodeDrawsNothingAndSendsTheCacheResetNoticeAtThePrivateLevel) {
  RunFailureCases(kPrivateLevel, true);
}

TEST(CodecRectangle, FailedDecodeSendsNothingAndKeepsTheCacheForLaterServers) {
  RunFailureCases(kLaterVersion, false);
}

// ---- the image cache ----

TEST(CodecRectangle, CacheReferenceRedrawsARepeatedTaggedImageUntilTheCacheIsReset) {
  CodecRectangleSession s;
  // The server's model of the client cache.
  ContextPtr server(quarlin_new_context(uint64_t(s.Harness().Session().ImageCacheMiB()) << 20));
  ASSERT_TRUE(server);
  quarlin_test::EncodeOptions tagged;
  tagged.ctx = server.get();
  tagged.tag = 77;
  tagged.checksum = 0xC0FFEE;
  const Image image = make_image(Content::medical, 80, 70, 32, 50);
  const Image other = make_image(Content::screen, 80, 70, 32, 51);

  s.SendCodecRect(0, 0, 80, 70, Encode(kPackbits, image, nullptr, tagged));
  s.SendCodecRect(0, 0, 80, 70, Encode(kPackbits, image, nullptr, tagged));
  EXPECT_EQ(quarlin_cache_entry_count(s.Codec()), 1u) << "the repeated image was stored twice";
  const std::vector<uint8_t> reference = Encode(kCached, image, nullptr, tagged);
  ASSERT_EQ(reference.size(), size_t(QUARLIN_HEADER_V2_SIZE))
      << "the server did not send a reference";

  // The rectangle places the cached image, wherever the stream's key says it came from.
  s.SendCodecRect(0, 0, 80, 70, Encode(kPackbits, other));
  s.SendCodecRect(60, 40, 80, 70, reference);
  EXPECT_EQ(s.Mismatches(image, 60, 40), 0);
  EXPECT_EQ(s.Mismatches(image, 60, 40, true), 0) << "keyframe";
  EXPECT_TRUE(s.Peer().Silent(100));

  // After a failure the cache is empty, so the same reference now fails too.
  s.SendCodecRect(0, 0, 16, 16, Encode(kPackbits, make_image(Content::screen, 16, 16, 16, 52)));
  EXPECT_EQ(s.Peer().ReadClientMessage().bytes, (std::vector<uint8_t>{252, 0, 0, 3}));
  s.SendCodecRect(0, 0, 80, 70, Encode(kPackbits, other));
  s.SendCodecRect(0, 0, 80, 70, reference);
  EXPECT_EQ(s.Mismatches(other, 0, 0), 0) << "a reference drew without a cache entry";
  EXPECT_EQ(s.Peer().ReadClientMessage().bytes, (std::vector<uint8_t>{252, 0, 0, 3}));
}

// ---- log lines ----

// What the viewer log writes while it lives, at the verbosity given. Lines end in "\r\n".
class CapturedLog {
 public:
  explicit CapturedLog(int verbosity) : saved_(viewerLog.Verbosity()) {
    viewerLog.SetVerbosity(verbosity);
    platform::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      text_ += text;
    });
  }
  ~CapturedLog() {
    platform::SetDebugOutputSink(nullptr);
    viewerLog.SetVerbosity(saved_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int saved_;
  std::mutex mutex_;
  std::string text_;
};

TEST(CodecRectangle, LogLinesGiveTimingsCodecNamesAndFailures) {
  const uint32_t diff = DifferenceCodec();
  ASSERT_NE(diff, 0u);
  const Image prev = make_image(Content::medical, 30, 20, 32, 80);
  const Image next = make_image(Content::medical, 30, 20, 32, 81);
  CapturedLog log(1);
  CodecRectangleSession s(kLaterVersion);
  s.SendCodecRect(
      0, 0, 20, 10,
      Encode(kPackbits | QUARLIN_ENTROPY_HUFFMAN, make_image(Content::screen, 20, 10, 32, 82)),
      {7, 0, 1});
  s.SendCodecRect(0, 0, 20, 10, Encode(kPackbits, make_image(Content::screen, 20, 10, 16, 83)));
  s.SendCodecRect(0, 0, 30, 20, Encode(diff, next, &prev));
  const std::string text = log.Text();
  EXPECT_NE(text.find("error: num_bytes != 0\r\n"), std::string::npos);
  // The timing line, rebuilt from its own figures, must read exactly so.
  const size_t at = text.find("used ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) + 1 - at);
  double decode = -1, keyframe = -1, copy = -1;
  ASSERT_EQ(
      std::sscanf(line.c_str(),
                  "used %lf ms to decode (codec=Packbits + huffman), %lf ms to copy keyframe, %lf",
                  &decode, &keyframe, &copy),
      3)
      << line;
  char rebuilt[256];
  std::snprintf(rebuilt, sizeof rebuilt,
                "used %.02f ms to decode (codec=Packbits + huffman), %.02f ms to copy keyframe, "
                "%.02f ms to copy to dib\r\n",
                decode, keyframe, copy);
  EXPECT_EQ(line, rebuilt);
  EXPECT_NE(text.find("Internal error: rfb protocol and quarlin bpp mismatch\r\n"),
            std::string::npos);
  const std::string failure = std::string("Error in quarlin decoding (codec=") +
                              quarlin_codec_name(diff) +
                              "): " + quarlin_error_string(QUARLIN_NO_PREVIOUS_FRAME) + "\r\n";
  EXPECT_NE(text.find(failure), std::string::npos) << text;
}

// ---- failures that end the session ----

TEST(CodecRectangle, UnreadableStreamHeaderEndsTheSessionWithAWarning) {
  CodecRectangleSession s;
  WireBuilder w;
  w.UpdateHeader(1);
  CodecRect(w, 0, 0, 8, 8, std::vector<uint8_t>(40, 'X'));
  // Whatever follows can no longer be found; it must not be taken for RFB messages.
  RawRect(w.UpdateHeader(1), make_image(Content::screen, 4, 4, 32, 60), 0, 0);
  s.Peer().Send(w);
  ASSERT_TRUE(s.Harness().WaitUpdateThreadEnded());
  const std::vector<ShownBox> boxes = s.Harness().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::Warning);
  EXPECT_EQ(s.Pixel(0, 0), 0u) << "bytes after the unreadable stream were drawn";
}

TEST(CodecRectangle, ConnectionEndingInsideAStreamEndsTheSessionQuietly) {
  const Image image = make_image(Content::random, 40, 40, 32, 70);
  const std::vector<uint8_t> stream = Encode(kPackbits, image);
  for (size_t cut : {size_t(10), size_t(40), stream.size() / 2, stream.size() - 2}) {
    SCOPED_TRACE(cut);
    CodecRectangleSession s;
    WireBuilder w;
    w.UpdateHeader(1);
    CodecRect(w, 0, 0, 40, 40, std::vector<uint8_t>(stream.begin(), stream.begin() + long(cut)));
    s.Peer().Send(w);
    s.Peer().CloseConnection();
    ASSERT_TRUE(s.Harness().WaitUpdateThreadEnded());
    EXPECT_TRUE(s.Harness().Boxes().empty()) << "a closed connection was shown to the user";
  }
}

}  // namespace
