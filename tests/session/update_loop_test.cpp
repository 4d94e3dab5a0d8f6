/*
 * Drives a running session's update thread through SessionHarness, with a scripted peer sending
 * server messages built by WireBuilder. Test-only rectangle decoders are registered for unused
 * encodings, and recording hooks stand in for the soft cursor and the clipboard so the test thread
 * can see what the update thread did. Sync uses a bell as a barrier: messages are handled in
 * order, so once the bell is counted everything sent before it has been read. The tests cover
 * rectangle decoding, when the next update request goes out, dormant mode, the LastRect and
 * NewFBSize pseudo-encodings, unknown or failing decoders, skipped and cut-text messages, bell
 * handling, and the ways the thread ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "session/client_connection.h"
#include "session/display_hooks.h"
#include "session/headless_window.h"
#include "session/rectangle_decoder.h"
#include "session/server_limits.h"
#include "support/session_harness.h"

using namespace rfbtest;

namespace {

// Test-only encodings, far from every real one so that no display decoder is displaced.
constexpr int32_t kSolidEncoding = 0x7E50;    // one pixel, filled over the rectangle
// The test sends two bytes after this rectangle, so the stream is fully read before the decoder
// raises.
constexpr int32_t kFailingEncoding = 0x7E51;  // reads 2 bytes, then raises
constexpr int32_t kRichCursor = -239;

// Written on the update thread and read on the test thread, hence atomic.
std::atomic<bool> sawUpdateInProgress{false};
std::atomic<int> cursorShapes{0};

// Reads one pixel of BytesPerPixel bytes (four in these tests), records whether the session
// reports an update in progress, then fills the rectangle while holding the bitmap lock.
void DecodeSolid(ClientConnection& session, const RectangleHeader& rect) {
  uint8_t pixel[4] = {};
  session.ReadExact(pixel, session.BytesPerPixel());
  sawUpdateInProgress = session.UpdateInProgress();
  omni_mutex_lock lock(session.BitmapLock());
  Framebuffer& fb = session.GetFramebuffer();
  fb.FillRect(rect.x, rect.y, rect.width, rect.height, fb.ReadPixel(pixel));
}

void DecodeFailing(ClientConnection& session, const RectangleHeader&) {
  uint8_t two[2];
  session.ReadExact(two, 2);
  throw ErrorException("test decoder failed");
}

// Reads width*height bytes, six for the 3x2 shape sent below; a zero-area rectangle skips the read
// entirely.
void DecodeCursorShape(ClientConnection& session, const RectangleHeader& rect) {
  std::vector<uint8_t> payload(static_cast<size_t>(rect.width) * rect.height);
  if (!payload.empty()) session.ReadExact(payload.data(), static_cast<int>(payload.size()));
  ++cursorShapes;
}

// Called from each fixture's SetUp and by the update-limit test, so the encodings are registered
// before any rectangle of theirs arrives.
void RegisterTestDecoders() {
  RegisterRectangleDecoder(kSolidEncoding, ExactDecoder<DecodeSolid>);
  RegisterRectangleDecoder(kFailingEncoding, ExactDecoder<DecodeFailing>);
  RegisterRectangleDecoder(kRichCursor, ExactDecoder<DecodeCursorShape>);
}

// Calls come from the update thread while Calls is read from the test thread, so both sides take
// the mutex.
class RecordingCursor : public SoftCursorHooks {
 public:
  void ReserveCursorArea(int x, int y, int width, int height) override {
    Record("reserve " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) +
           "x" + std::to_string(height));
  }
  void ReleaseCursorArea() override { Record("release"); }
  void MoveSoftCursor(int x, int y) override {
    Record("move " + std::to_string(x) + "," + std::to_string(y));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingClipboard : public ClipboardSink {
 public:
  void ServerCutText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Polls every millisecond and returns false once the deadline has passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A running session whose update thread has sent its first request.
class UpdateLoopTest : public ::testing::Test {
 protected:
  // Options are passed in so a subclass can start the session with different settings, as the
  // deiconify fixture does.
  explicit UpdateLoopTest(QRDOptions options = QRDOptions()) : h(options) {}
  // The hooks are set before Start so the update thread uses them from its first message; the
  // assertion stops the test if Start reported a failure.
  void SetUp() override {
    RegisterTestDecoders();
    h.Session().SetSoftCursorHooks(&cursor);
    h.Session().SetClipboardSink(&clipboard);
    h.Start(script);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }

  // Rings the bell and waits until the update thread has handled it: every message sent
  // before it has then been read.
  void Sync() {
    const int before = h.Window().Bells();
    h.Peer().Send(WireBuilder().Bell());
    ASSERT_TRUE(WaitUntil([&] { return h.Window().Bells() > before; }))
        << "the bell was not handled";
  }

  // Messages the window host has queued and not yet handled.
  size_t PendingMessages() { return h.Window().Host().Pending(); }

  HandshakeScript script;
  // Declared before the harness so that they outlive the session that calls them.
  RecordingCursor cursor;
  RecordingClipboard clipboard;
  SessionHarness h;
};

// The rectangle at 2,3 of size 4x5 covers x 2..5 and y 3..7, so 5,7 is filled while 6,7 and 5,8
// are not; the invalidated rectangle's right and bottom, 6 and 8, lie one past the last filled
// pixel.
TEST_F(UpdateLoopTest, RectangleIsDecodedBetweenCursorReserveAndReleaseThenPostedOnce) {
  Sync();  // the thread's start-up invalidation of the whole window has happened
  h.Window().TakeInvalidated();
  h.Peer().Send(
      WireBuilder().UpdateHeader(1).RectHeader(2, 3, 4, 5, kSolidEncoding).Pixel(0x00AABBCC, 4));
  ASSERT_TRUE(h.WaitRegionUpdated());
  EXPECT_EQ(h.PixelAt(2, 3), 0x00AABBCCu);
  EXPECT_EQ(h.PixelAt(5, 7), 0x00AABBCCu);
  EXPECT_EQ(h.PixelAt(6, 7), 0u);
  EXPECT_EQ(h.PixelAt(5, 8), 0u);
  EXPECT_TRUE(sawUpdateInProgress);
  EXPECT_FALSE(h.Session().UpdateInProgress());
  EXPECT_EQ(cursor.Calls(), (std::vector<std::string>{"reserve 2,3 4x5", "release"}));
  const auto invalidated = h.Window().TakeInvalidated();
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0].left, 2);
  EXPECT_EQ(invalidated[0].top, 3);
  EXPECT_EQ(invalidated[0].right, 6);
  EXPECT_EQ(invalidated[0].bottom, 8);
  EXPECT_EQ(h.Session().CompletedUpdates(), 1);
}

// After the region update the session stays silent until RequestNextUpdate stands for the window's
// paint; the request is incremental and covers the whole 64x48 framebuffer.
TEST_F(UpdateLoopTest, NextRequestGoesOutOnlyAfterThePaint) {
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 1, 1, kSolidEncoding).Pixel(1, 4));
  ASSERT_TRUE(h.WaitRegionUpdated());
  EXPECT_TRUE(h.Peer().Silent(200)) << "a request went out before the window painted";
  h.Session().RequestNextUpdate();
  const ClientMessage request = h.Peer().ReadClientMessage();
  ASSERT_EQ(request.type, 3);
  EXPECT_TRUE(request.Incremental());
  EXPECT_EQ(request.RequestArea(), (std::array<uint16_t, 4>{0, 0, 64, 48}));
}

// AcknowledgeRegionUpdated waits up to 5000 ms for the update and then acknowledges it, after
// which the incremental request follows.
TEST_F(UpdateLoopTest, HeadlessWindowAcknowledgesLikeAPaintedWindow) {
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 1, 1, kSolidEncoding).Pixel(1, 4));
  ASSERT_TRUE(h.Window().AcknowledgeRegionUpdated(5000));
  EXPECT_TRUE(h.Peer().ReadClientMessage().Incremental());
}

// While dormant, a request is held back; leaving dormant mode sends it.
TEST_F(UpdateLoopTest, DormantWindowAsksForNothingUntilRestored) {
  h.Session().EnterDormantMode();
  h.Session().RequestNextUpdate();
  EXPECT_TRUE(h.Peer().Silent(200));
  h.Session().LeaveDormantMode();
  const ClientMessage request = h.Peer().ReadClientMessage();
  EXPECT_EQ(request.type, 3);
  EXPECT_TRUE(request.Incremental());
}

// An update with zero rectangles is read but posts nothing, counts no completed update, touches no
// cursor and sends no request.
TEST_F(UpdateLoopTest, UpdateWithoutRectanglesIsConsumedWithoutAnyEffect) {
  h.Peer().Send(WireBuilder().UpdateHeader(0));
  Sync();
  EXPECT_EQ(PendingMessages(), 0u) << "no region-updated message for an empty update";
  EXPECT_EQ(h.Session().CompletedUpdates(), 0);
  EXPECT_TRUE(cursor.Calls().empty());
  EXPECT_TRUE(h.Peer().Silent(100));
}

// LastRect (-224) ends an update even when the count says 65535 or 5 rectangles; Sync then
// confirms no byte was misread. Pixel 2,2 lies inside the 2x2 rectangle at 1,1.
TEST_F(UpdateLoopTest, LastRectEndsTheUpdateWhateverTheCountSaid) {
  h.Peer().Send(WireBuilder().UpdateHeader(0xFFFF).RectHeader(0, 0, 0, 0, -224));
  ASSERT_TRUE(h.WaitRegionUpdated());
  h.Peer().Send(WireBuilder()
                    .UpdateHeader(5)
                    .RectHeader(1, 1, 2, 2, kSolidEncoding)
                    .Pixel(7, 4)
                    .RectHeader(0, 0, 0, 0, -224));
  ASSERT_TRUE(h.WaitRegionUpdated());
  Sync();  // the stream is still in step
  EXPECT_EQ(h.PixelAt(2, 2), 7u);
  EXPECT_EQ(h.Session().CompletedUpdates(), 2);
}

// The count says three rectangles but only the resize is sent; it ends the update, so the other
// two are never awaited. Later requests cover the new 800x600 area.
TEST_F(UpdateLoopTest, NewFBSizeRecreatesTheFramebufferAndEndsTheUpdate) {
  h.Peer().Send(WireBuilder().UpdateHeader(3).RectHeader(0, 0, 800, 600, -223));
  ASSERT_TRUE(h.WaitRegionUpdated());
  Sync();  // the two remaining rectangles were never read
  Framebuffer& fb = h.Session().GetFramebuffer();
  EXPECT_EQ(fb.Width(), 800);
  EXPECT_EQ(fb.Height(), 600);
  EXPECT_EQ(h.PixelAt(799, 599), 0u);
  EXPECT_EQ(h.Window().FitCalls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(h.Window().FullScreenApplications(), 2)
      << "once at thread start, once after the resize";
  h.Session().RequestNextUpdate();
  EXPECT_EQ(h.Peer().ReadClientMessage().RequestArea(), (std::array<uint16_t, 4>{0, 0, 800, 600}));
}

TEST_F(UpdateLoopTest, EncodingWithoutDecoderReadsNothing) {
  // Nothing is read for the unknown rectangle, so the next byte is taken as a message: here a
  // bell placed where its data would be.
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 8, 8, 77));
  // The bell in the rectangle's data position is handled as a message, which is what lets Sync
  // return.
  ASSERT_TRUE(h.WaitRegionUpdated());
  Sync();
  EXPECT_EQ(cursor.Calls(), (std::vector<std::string>{"reserve 0,0 8x8", "release"}));
}

// Six zero bytes match the 3x2 shape. No cursor area is reserved and nothing is invalidated, yet
// the update still completes.
TEST_F(UpdateLoopTest, CursorShapeGoesToItsReaderWithoutReservingOrInvalidating) {
  Sync();
  h.Window().TakeInvalidated();
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(1, 1, 3, 2, kRichCursor).Zeros(6));
  ASSERT_TRUE(h.WaitRegionUpdated());
  EXPECT_EQ(cursorShapes, 1);
  EXPECT_TRUE(cursor.Calls().empty());
  EXPECT_TRUE(h.Window().TakeInvalidated().empty());
  Sync();
}

// U16(0) supplies the two bytes the decoder reads. The cursor is released despite the exception, a
// close request is posted, and one error box shows the decoder's text.
TEST_F(UpdateLoopTest, FailingDecoderStillReleasesTheCursorAndEndsTheSession) {
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 4, 4, kFailingEncoding).U16(0));
  ASSERT_TRUE(h.WaitFor(platform::kCloseRequest).has_value());
  ASSERT_TRUE(h.WaitUpdateThreadEnded());
  EXPECT_EQ(cursor.Calls(), (std::vector<std::string>{"reserve 0,0 4x4", "release"}));
  EXPECT_FALSE(h.Session().UpdateInProgress());
  EXPECT_FALSE(h.Session().Running());
  const auto boxes = h.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(boxes[0].text, "test decoder failed");
}

// A length-prefixed message's body is read and discarded, including an empty body and one of 70000
// bytes, larger than the 4352-byte initial network buffer.
TEST_F(UpdateLoopTest, LengthPrefixedMessagesAreSkippedWhole) {
  h.Peer().Send(WireBuilder()
                    .LengthPrefixed(10, {})
                    .LengthPrefixed(200, {1, 2, 3, 4, 5})
                    .LengthPrefixed(255, std::vector<uint8_t>(70000, 0xAB)));
  Sync();
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_TRUE(h.Session().Running());
}

// An empty cut text is delivered as well, in order after the first.
TEST_F(UpdateLoopTest, ServerCutTextGoesToTheClipboardHook) {
  h.Peer().Send(WireBuilder().ServerCutText("hello\nworld").ServerCutText(""));
  Sync();
  EXPECT_EQ(clipboard.Texts(), (std::vector<std::string>{"hello\nworld", ""}));
}

// Without bellDeiconify a minimised window stays minimised and no request is sent.
TEST_F(UpdateLoopTest, BellWithoutDeiconifyOnlyRings) {
  h.Window().SetMinimised(true);
  Sync();
  EXPECT_TRUE(h.Window().IsMinimised());
  EXPECT_TRUE(h.Peer().Silent(100));
}

class DeiconifyingUpdateLoopTest : public UpdateLoopTest {
 protected:
  static QRDOptions WithBellDeiconify() {
    QRDOptions o;
    o.bellDeiconify = true;
    return o;
  }
  DeiconifyingUpdateLoopTest() : UpdateLoopTest(WithBellDeiconify()) {}
};

// The bell takes the session out of dormant mode, so an incremental request goes out and the
// window is restored.
TEST_F(DeiconifyingUpdateLoopTest, BellRestoresAMinimisedWindowAndAsksForAnUpdate) {
  h.Session().EnterDormantMode();
  h.Window().SetMinimised(true);
  Sync();
  // The bell is counted before the window is restored; the request and the restore follow.
  const ClientMessage request = h.Peer().ReadClientMessage();
  EXPECT_EQ(request.type, 3);
  EXPECT_TRUE(request.Incremental());
  EXPECT_FALSE(h.Session().Dormant());
  EXPECT_TRUE(WaitUntil([&] { return !h.Window().IsMinimised(); }));
}

TEST_F(DeiconifyingUpdateLoopTest, BellOnAShownWindowAsksForNothing) {
  Sync();
  EXPECT_TRUE(h.Peer().Silent(100));
}

// ---- the ways the update thread ends ----

struct EndingCase {
  // Names the case for SCOPED_TRACE; text is checked whole when non-empty, prefix only as the
  // start of the box's text.
  const char* name;
  WireBuilder message;
  platform::MessageKind kind;
  std::string text;  // empty: only the start of the text is checked against `prefix`
  std::string prefix;
};

// Each case is one message that must end the session with exactly one box of the given kind.
// 0xFFFFFFFF shows in the text as 4294967295 and 0x80000000 as 2147483648; kMaxServerFieldLength +
// 1 is one byte over the cut-text limit.
TEST(UpdateLoopEnding, UnhandledMessagesAndBadLengthsEndTheSessionVisibly) {
  const EndingCase cases[] = {
      {"SetColourMapEntries", WireBuilder().U8(1).Zeros(5), platform::MessageKind::Warning,
       "Unhandled SetColormap message type received!\n", ""},
      {"type 4", WireBuilder().U8(4).Zeros(7), platform::MessageKind::Warning,
       "Unhandled message type received!\n", ""},
      {"type 9", WireBuilder().U8(9), platform::MessageKind::Warning,
       "Unhandled message type received!\n", ""},
      {"cut text of 4 GiB", WireBuilder().ServerCutTextHeader(0xFFFFFFFFu),
       platform::MessageKind::Error, "", "Server sent a cut text of 4294967295 bytes"},
      {"cut text just over the limit", WireBuilder().ServerCutTextHeader(kMaxServerFieldLength + 1),
       platform::MessageKind::Error, "", "Server sent a cut text of "},
      {"NewFBSize beyond the framebuffer limit",
       WireBuilder().UpdateHeader(1).RectHeader(0, 0, 65535, 65535, -223),
       platform::MessageKind::Warning, "Error creating local image of screen.", ""},
      {"skipped body of 2 GiB", WireBuilder().LengthPrefixedHeader(77, 0x80000000u),
       platform::MessageKind::Error, "", "Server sent a message body of 2147483648 bytes"},
  };
  // Each case gets a fresh harness, so one session's ending cannot affect the next.
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.Start();
    const size_t bufferBefore = h.Session().NetworkBufferSize();
    h.Peer().Send(c.message);
    EXPECT_TRUE(h.WaitFor(platform::kCloseRequest).has_value());
    ASSERT_TRUE(h.WaitUpdateThreadEnded());
    EXPECT_FALSE(h.Session().Running());
    // A refused length must be rejected before the network buffer grows to hold it.
    EXPECT_EQ(h.Session().NetworkBufferSize(), bufferBefore)
        << "the buffer grew for a refused length";
    const auto boxes = h.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(boxes[0].text, c.text);
    }
    if (!c.prefix.empty()) {
      EXPECT_EQ(boxes[0].text.rfind(c.prefix, 0), 0u) << boxes[0].text;
    }
  }
}

// The peer closes after a rectangle header but before its pixel; the close request is posted with
// no box shown.
TEST(UpdateLoopEnding, ServerGoingAwayClosesTheWindowSilently) {
  SessionHarness h;
  h.Start();
  h.Peer().Send(WireBuilder().UpdateHeader(1).RectHeader(0, 0, 4, 4, kSolidEncoding));
  h.Peer().CloseConnection();  // in the middle of the rectangle
  EXPECT_TRUE(h.WaitFor(platform::kCloseRequest).has_value());
  ASSERT_TRUE(h.WaitUpdateThreadEnded());
  EXPECT_TRUE(h.Boxes().empty());
}

// Close from the test thread while the update thread waits for data ends it without a box, and the
// peer sees the client close within five seconds.
TEST(UpdateLoopEnding, ClosingWhileTheThreadWaitsShowsNothing) {
  SessionHarness h;
  h.Start();
  ASSERT_TRUE(WaitUntil([&] { return h.Session().Running(); }));
  h.Session().Close();
  ASSERT_TRUE(h.WaitUpdateThreadEnded());
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_TRUE(h.Peer().ClientClosed(5000));
}

// With updateLimit 2, the first update leaves nothing queued, while the second is followed by a
// close request and the thread's end. The third update arrives too late: after a 50 ms grace the
// pixel still holds 2 and no box was shown.
TEST(UpdateLoopEnding, UpdateLimitClosesTheSessionAfterThatManyUpdates) {
  RegisterTestDecoders();
  QRDOptions options;
  options.updateLimit = 2;
  SessionHarness h(options);
  h.Start();
  const auto update = [](uint32_t pixel) {
    return WireBuilder().UpdateHeader(1).RectHeader(0, 0, 1, 1, kSolidEncoding).Pixel(pixel, 4);
  };
  h.Peer().Send(update(1));
  ASSERT_TRUE(h.WaitRegionUpdated());
  EXPECT_EQ(h.Window().Host().Pending(), 0u);
  h.Peer().Send(update(2));
  ASSERT_TRUE(h.WaitRegionUpdated());
  ASSERT_TRUE(h.WaitFor(platform::kCloseRequest).has_value());
  ASSERT_TRUE(h.WaitUpdateThreadEnded());
  h.Peer().Send(update(3));  // arrives after the limit and is never drawn
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.PixelAt(0, 0), 2u);
  EXPECT_EQ(h.Session().CompletedUpdates(), 2);
  EXPECT_TRUE(h.Boxes().empty());
}

}  // namespace
