// Decoding spread over the decode pool shows exactly what decoding on the update thread shows.
// One recorded stream of updates is played over a real connection to a session that decodes
// alone and to sessions with 2 and 4 workers: codec rectangles of many kinds (bands decoded in
// the keyframe's rows, difference streams against the keyframe, images entered into the cache
// and referred to later in the same update and after, lossy codecs, a kept keyframe, failures
// that empty the cache), rectangles overlapping pending ones, a CopyRect whose source is
// pending, Raw and RRE rectangles, cursor shapes and a soft cursor that moves between updates.
// After every update the framebuffer, the keyframe buffer, the fidelity map, the image cache,
// the areas invalidated and what the client sent must be the same, bit for bit.
#include <gtest/gtest.h>

#include <omnithread.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quarlin.h"

#include "codec_support/images.h"
#include "codec_support/streams.h"
#include "display/decoders.h"
#include "display/soft_cursor.h"
#include "session/client_connection.h"
#include "session/headless_window.h"
#include "support/scoped_environment.h"
#include "support/session_harness.h"

using namespace rfbtest;
using quarlin_test::Content;
using quarlin_test::EncodeOptions;
using quarlin_test::Image;
using quarlin_test::make_image;

namespace {

constexpr int kWidth = 256, kHeight = 240;
constexpr int32_t kRaw = 0, kCopyRect = 1, kRre = 2, kCodec = 9, kRichCursor = -239;
constexpr int32_t kLastRect = -224;
constexpr uint32_t kLoco = 0x80, kLocoDifference = 0x400, kPackbits = 0x4, kColorcell = 0x1;
constexpr uint32_t kDpcm = 0x10, kJpeg60 = 0x2000, kCached = QUARLIN_CODEC_CACHED;
constexpr uint32_t kPackbits2Lzo = 0x10020000, kPackbits2DifferenceLzo = 0x10001000;
constexpr uint32_t kPackbits2Difference = 0x1000;

Image Crop(const Image& image, int x, int y, int width, int height) {
  Image part(width, height, image.bpp);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) part.set_pixel(col, row, image.pixel(x + col, y + row));
  return part;
}

std::vector<uint8_t> Stream(uint32_t codec, const Image& image, const Image* previous = nullptr,
                            const EncodeOptions& options = {}) {
  const quarlin_test::Encoded e = quarlin_test::encode(codec, image, previous, options);
  EXPECT_EQ(e.result, 0) << quarlin_codec_name(codec);
  return e.stream;
}

// A difference stream of `image` against `previous`.
std::vector<uint8_t> Against(uint32_t codec, const Image& image, const Image& previous) {
  return Stream(codec, image, &previous);
}

// Names an image in the cache: the key the encoder wrote, wherever the rectangle goes.
EncodeOptions Tagged(uint32_t tag, int x, int y) {
  EncodeOptions o;
  o.tag = tag;
  o.checksum = tag * 7919u;
  o.x = x;
  o.y = y;
  return o;
}

std::vector<uint8_t> Reference(uint32_t tag, int x, int y, int width, int height) {
  return quarlin_test::StreamWriter()
      .header_v2(kCached, width, height, 32, tag, tag * 7919u, x, y, 0)
      .data();
}

// The updates of the recording, built up rectangle by rectangle.
class Recording {
 public:
  Recording& Begin(uint16_t count) {
    updates_.emplace_back();
    updates_.back().UpdateHeader(count);
    return *this;
  }
  Recording& Codec(int x, int y, int w, int h, const std::vector<uint8_t>& stream,
                   bool useKeyframe = false, bool keepKeyframe = false) {
    Last()
        .RectHeader(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), kCodec)
        .U32(0)
        .U16(useKeyframe)
        .U16(keepKeyframe)
        .Bytes(stream);
    return *this;
  }
  Recording& Raw(int x, int y, const Image& image) {
    Last().RectHeader(uint16_t(x), uint16_t(y), uint16_t(image.width), uint16_t(image.height),
                      kRaw);
    Last().Bytes(image.packed());
    return *this;
  }
  Recording& CopyRect(int x, int y, int w, int h, int fromX, int fromY) {
    Last().RectHeader(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), kCopyRect);
    Last().U16(uint16_t(fromX)).U16(uint16_t(fromY));
    return *this;
  }
  // A background and one subrectangle.
  Recording& Rre(int x, int y, int w, int h, uint32_t background, uint32_t inner) {
    Last().RectHeader(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), kRre);
    Last()
        .U32(1)
        .Pixel(background, 4)
        .Pixel(inner, 4)
        .U16(2)
        .U16(3)
        .U16(uint16_t(w / 2))
        .U16(uint16_t(h / 2));
    return *this;
  }
  // A cursor of w x h, hot spot at (x, y), every pixel drawn.
  Recording& Cursor(int x, int y, int w, int h, uint32_t colour) {
    Last().RectHeader(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), kRichCursor);
    Last()
        .Pixels(colour, 4, size_t(w) * h)
        .Bytes(std::vector<uint8_t>(size_t((w + 7) / 8) * h, 0xFF));
    return *this;
  }
  Recording& LastRect() {
    Last().RectHeader(0, 0, 0, 0, kLastRect);
    return *this;
  }
  const std::vector<WireBuilder>& Updates() const { return updates_; }

 private:
  WireBuilder& Last() { return updates_.back(); }
  std::vector<WireBuilder> updates_;
};

// The images tagged 101 and 102 enter the cache in the first update and come back by
// reference later; the one tagged 103 is stored and referred to in the same update.
Recording RecordedStream() {
  const Image band0 = make_image(Content::medical, kWidth, 80, 32, 1);
  const Image band1 = make_image(Content::screen, kWidth, 80, 32, 2);
  const Image band2 = make_image(Content::gradient, kWidth, 80, 32, 3);
  const Image panel = make_image(Content::screen, 100, 66, 32, 4);
  Recording r;

  r.Begin(4)
      .Cursor(4, 4, 10, 10, 0x00FF00FF)
      .Codec(0, 0, kWidth, 80, Stream(kLoco, band0, nullptr, Tagged(101, 0, 0)))
      .Codec(0, 80, kWidth, 80, Stream(kPackbits2Lzo, band1, nullptr, Tagged(102, 0, 80)))
      .Codec(0, 160, kWidth, 80, Stream(kJpeg60, band2));

  const Image moved = make_image(Content::medical, 96, 48, 32, 5);
  const Image changed = make_image(Content::medical, 100, 40, 32, 6);
  const Image over = make_image(Content::random, 60, 60, 32, 7);
  r.Begin(13)
      // Difference streams against the keyframe the bands left.
      .Codec(16, 16, 96, 48, Against(kLocoDifference, moved, Crop(band0, 16, 16, 96, 48)), true)
      .Codec(128, 100, 100, 40,
             Against(kPackbits2DifferenceLzo, changed, Crop(band1, 128, 20, 100, 40)), true)
      // Over the first difference rectangle while it may still be pending.
      .Raw(40, 40, make_image(Content::screen, 30, 30, 32, 8))
      .Codec(0, 170, 120, 60, Stream(kColorcell, make_image(Content::medical, 120, 60, 32, 9)))
      .Codec(130, 170, 100, 66, Stream(kPackbits, panel, nullptr, Tagged(103, 7, 9)))
      // Its source lies under the difference rectangle and the Raw one.
      .CopyRect(0, 100, 60, 50, 20, 20)
      // The panel stored three rectangles ago, by reference.
      .Codec(150, 20, 100, 66, Reference(103, 7, 9, 100, 66))
      .Cursor(2, 2, 6, 6, 0x000000FF)
      .Codec(50, 120, 80, 50, Stream(kDpcm, make_image(Content::gradient, 80, 50, 32, 10)))
      .Rre(200, 0, 40, 40, 0x112233, 0x445566)
      .Codec(0, 0, 50, 10, Stream(kPackbits, make_image(Content::random, 50, 10, 32, 11)), false,
             true)
      .Codec(100, 60, 60, 60, Stream(0, over))
      .Codec(120, 80, 60, 60, Stream(kLoco, make_image(Content::screen, 60, 60, 32, 12)));

  // Failures on either side of the pool: references decoded on the session's context, a
  // difference stream without its reference on a worker. Each empties the cache, so of the
  // three references to the band stored here again only the one between them hits.
  const Image again = make_image(Content::medical, kWidth, 80, 32, 13);
  const Image prior = make_image(Content::medical, 40, 40, 32, 16);
  r.Begin(0xFFFF)
      .Codec(10, 10, 80, 80, Reference(999, 0, 0, 80, 80))
      .Codec(0, 0, kWidth, 80, Reference(101, 0, 0, kWidth, 80))
      .Codec(0, 0, kWidth, 80, Stream(kLoco, again, nullptr, Tagged(101, 0, 0)))
      .Codec(4, 90, 40, 64,
             Against(kLocoDifference, make_image(Content::medical, 40, 64, 32, 14),
                     Crop(band1, 4, 10, 40, 64)),
             true)
      .Raw(0, 200, make_image(Content::gradient, kWidth, 40, 32, 15))
      .Codec(0, 0, kWidth, 80, Reference(101, 0, 0, kWidth, 80))
      .Codec(200, 100, 40, 40,
             Against(kPackbits2Difference, make_image(Content::medical, 40, 40, 32, 17), prior))
      .Codec(0, 0, kWidth, 80, Reference(101, 0, 0, kWidth, 80))
      .LastRect();

  // Difference bands over the whole screen, against whatever the keyframe holds by now.
  r.Begin(4);
  for (int band = 0; band < 4; ++band) {
    r.Codec(0, band * 60, kWidth, 60,
            Against(kPackbits2Difference, make_image(Content::medical, kWidth, 60, 32, 30 + band),
                    make_image(Content::medical, kWidth, 60, 32, 20 + band)),
            true);
  }
  return r;
}

// A session on the recording's screen, with every decoder of the display.
void StartScreen(SessionHarness& harness) {
  RegisterDisplayDecoders();
  HandshakeScript script;
  script.width = kWidth;
  script.height = kHeight;
  harness.Start(script);
}

struct Frame {
  std::vector<uint8_t> framebuffer, keyframe, lossy;
  size_t cacheEntries = 0;
  uint64_t cacheBytes = 0;
  std::vector<HeadlessWindow::Rect> invalidated;
  std::vector<std::vector<uint8_t>> sent;
};

struct Playback {
  std::vector<Frame> frames;
  int workers = 0;
};

// Plays the recording to a session decoding with `threads` threads; where the soft cursor
// stands before each update is part of the recording.
Playback Play(const Recording& recording, const char* threads) {
  ScopedEnvironment decodeThreads("HALVORA_DECODE_THREADS", threads);
  std::unique_ptr<SoftCursor> cursor;
  SessionHarness harness;
  StartScreen(harness);
  ClientConnection& s = harness.Session();
  cursor = std::make_unique<SoftCursor>(s.GetFramebuffer(), s.CursorLock(), s.BitmapLock(),
                                        [](int, int, int, int) {});
  s.SetSoftCursorHooks(cursor.get());
  // The update thread shows the empty screen when it starts; an empty update first makes sure
  // that has happened before the areas are counted.
  harness.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 0, 0, kLastRect));
  EXPECT_TRUE(harness.WaitRegionUpdated());
  harness.Window().TakeInvalidated();

  const int cursorAt[][2] = {{30, 30}, {60, 50}, {5, 100}, {128, 120}};
  Playback playback;
  for (size_t i = 0; i < recording.Updates().size(); ++i) {
    cursor->MoveSoftCursor(cursorAt[i % 4][0], cursorAt[i % 4][1]);
    harness.Peer().Send(recording.Updates()[i]);
    EXPECT_TRUE(harness.WaitRegionUpdated()) << "update " << i;
    Frame f;
    {
      omni_mutex_lock lock(s.BitmapLock());
      Framebuffer& fb = s.GetFramebuffer();
      const size_t bytes = size_t(fb.Stride()) * size_t(fb.Height());
      f.framebuffer.assign(fb.Bits(), fb.Bits() + bytes);
      f.keyframe.assign(fb.Keyframe(), fb.Keyframe() + bytes);
      f.lossy.resize(size_t((kWidth + 7) / 8) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        s.Fidelity().PackedRow(y, f.lossy.data() + size_t(y) * ((kWidth + 7) / 8));
    }
    f.cacheEntries = quarlin_cache_entry_count(s.CodecContext());
    f.cacheBytes = quarlin_cache_used_bytes(s.CodecContext());
    f.invalidated = harness.Window().TakeInvalidated();
    while (!harness.Peer().Silent(100)) f.sent.push_back(harness.Peer().ReadClientMessage().bytes);
    playback.frames.push_back(std::move(f));
  }
  playback.workers = s.DecodeWorkers();
  harness.EndSession();
  return playback;
}

bool SameRects(const std::vector<HeadlessWindow::Rect>& a,
               const std::vector<HeadlessWindow::Rect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right ||
        a[i].bottom != b[i].bottom)
      return false;
  return true;
}

TEST(ParallelDecode, EveryFrameIsTheOneTheSerialPathShows) {
  const Recording recording = RecordedStream();
  const Playback serial = Play(recording, "1");
  ASSERT_EQ(serial.workers, 0) << "one thread asked for, yet a pool was started";
  ASSERT_EQ(serial.frames.size(), 4u);

  // The serial run is the reference: first make sure it is the stream meant, not a broken one.
  const Frame& second = serial.frames[1];
  EXPECT_EQ(second.cacheEntries, 3u) << "two bands and the panel in the cache";
  EXPECT_TRUE(second.sent.empty());
  const Frame& third = serial.frames[2];
  EXPECT_EQ(third.sent, std::vector<std::vector<uint8_t>>(4, {252, 0, 0, 3}))
      << "every failure sends the notice";
  EXPECT_EQ(third.cacheEntries, 0u);

  for (const char* threads : {"2", "4"}) {
    SCOPED_TRACE(std::string(threads) + " workers");
    const Playback parallel = Play(recording, threads);
    EXPECT_EQ(parallel.workers, std::atoi(threads));
    ASSERT_EQ(parallel.frames.size(), serial.frames.size());
    for (size_t i = 0; i < serial.frames.size(); ++i) {
      SCOPED_TRACE("update " + std::to_string(i));
      const Frame &a = serial.frames[i], &b = parallel.frames[i];
      EXPECT_TRUE(a.framebuffer == b.framebuffer) << "framebuffer";
      EXPECT_TRUE(a.keyframe == b.keyframe) << "keyframe buffer";
      EXPECT_TRUE(a.lossy == b.lossy) << "fidelity map";
      EXPECT_EQ(a.cacheEntries, b.cacheEntries);
      EXPECT_EQ(a.cacheBytes, b.cacheBytes);
      EXPECT_TRUE(SameRects(a.invalidated, b.invalidated)) << "invalidated areas";
      EXPECT_EQ(a.sent, b.sent) << "messages to the server";
    }
  }
}

// A stream must be read whole before a worker can have it: one whose end cannot be found, or
// that runs on far beyond what its rectangle could need, ends the session with a warning
// (what follows on the connection can no longer be found). The rectangle before it, already
// with a worker, is still finished.
TEST(ParallelDecode, StreamsThatCannotBeReadWholeEndTheSessionWithAWarning) {
  const Image first = make_image(Content::screen, 8, 8, 32, 40);
  quarlin_test::StreamWriter version3, negative, endless;
  version3.header_v2(kPackbits, 4, 4, 32, 0, 0, 0, 0, 1, 3).tile(4).end_marker();
  negative.header_v2(kPackbits, 4, 4, 32).tile(4).chunk(std::vector<uint8_t>(8, 1)).i32(-2);
  endless.header_v2(0, 4, 4, 32).tile(4).i32(0x7FFFFFF0);
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    const char* said;
  } cases[] = {
      {"no stream header", std::vector<uint8_t>(40, 'X'), "Unreadable quarlin stream header"},
      {"header of another version", version3.data(), "Unreadable quarlin stream header"},
      {"piece length below -1", negative.data(), "Unreadable quarlin payload framing"},
      {"a chunk of 2 GiB for 4 x 4 pixels", endless.data(), "A quarlin stream of more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment decodeThreads("HALVORA_DECODE_THREADS", "2");
    SessionHarness harness;
    StartScreen(harness);
    Recording r;
    r.Begin(2).Codec(16, 16, 8, 8, Stream(kPackbits, first)).Codec(0, 0, 4, 4, c.stream);
    r.Begin(1).Raw(0, 0, make_image(Content::random, 4, 4, 32, 41));
    for (const WireBuilder& update : r.Updates()) harness.Peer().Send(update);
    ASSERT_TRUE(harness.WaitUpdateThreadEnded());
    const std::vector<ShownBox> boxes = harness.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::MessageKind::Warning);
    EXPECT_NE(boxes[0].text.find(c.said), std::string::npos) << boxes[0].text;
    EXPECT_EQ(harness.PixelAt(0, 0), 0u) << "bytes after the stream were taken for an update";
    for (int y = 0; y < first.height; ++y)
      for (int x = 0; x < first.width; ++x)
        ASSERT_EQ(harness.PixelAt(16 + x, 16 + y), first.pixel(x, y)) << "the first rectangle";
  }
}

// A session that could not use a pool starts no thread for one: an update of a single codec
// rectangle has nothing to spread, and classic rectangles are decoded on the update thread.
TEST(ParallelDecode, NoWorkerStartsForASessionThatCannotUseOne) {
  Recording single;
  single.Begin(1).Codec(0, 0, 64, 64, Stream(kLoco, make_image(Content::medical, 64, 64, 32, 1)));
  single.Begin(1).Codec(0, 64, 64, 64, Stream(kLoco, make_image(Content::medical, 64, 64, 32, 2)));
  Recording classic;
  classic.Begin(3)
      .Raw(0, 0, make_image(Content::screen, 32, 32, 32, 3))
      .Rre(40, 40, 20, 20, 0x010203, 0x040506)
      .CopyRect(100, 100, 32, 32, 0, 0);
  for (const Recording* r : {&single, &classic}) {
    const Playback p = Play(*r, "4");
    EXPECT_EQ(p.workers, 0);
  }
}

}  // namespace
