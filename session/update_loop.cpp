/*
 * Runs the session's update thread: after a full update request it marks the session running, then
 * peeks each server message's type and dispatches it until the session is killed or the update
 * limit is reached. A FramebufferUpdate's rectangles are read in stream order. Each drawing
 * rectangle is either decoded here, between reserving and releasing the soft cursor's area, or
 * handed to a decode pool that starts on the first update with more than one rectangle. Settle
 * waits for the pool, then marks fidelity and invalidates in stream order; Abandon drains the pool
 * when an exception unwinds an update. Any exception posts a close request to the window.
 */
#include "session/update_loop.h"

#include <exception>
#include <string>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/system_info.h"
#include "platform/window_message.h"
#include "session/client_connection.h"
#include "session/decode_pool.h"
#include "session/display_hooks.h"
#include "session/rectangle_decoder.h"
#include "session/server_limits.h"
#include "session/viewer_window.h"
#include "session/wire.h"

namespace {

// Server message types from 10 up carry a length and are skipped; unknown types below 10 end the
// session, since their size cannot be known.
constexpr uint8_t kFramebufferUpdate = 0;
constexpr uint8_t kSetColourMapEntries = 1;
constexpr uint8_t kBell = 2;
constexpr uint8_t kServerCutText = 3;
constexpr uint8_t kFirstLengthPrefixed = 10;

// Pseudo-encodings arrive as negative values in a rectangle header's signed encoding field.
constexpr int32_t kEncodingXCursor = -240;
constexpr int32_t kEncodingRichCursor = -239;
constexpr int32_t kEncodingLastRect = -224;
constexpr int32_t kEncodingNewFBSize = -223;

// Clears a flag when the scope ends, also when a read or a decoder raises.
class FlagScope {
 public:
  // The flag is true for exactly the lifetime of the scope object.
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

UpdateLoop::UpdateLoop(ClientConnection& session) : session_(session) {}

// The pool dies with this object right after, so the session must not keep the pointer StartPool
// gave it.
UpdateLoop::~UpdateLoop() { session_.decodePool_ = nullptr; }

void UpdateLoop::Run() {
  ClientConnection& s = session_;
  viewerLog.WriteLine(9, "Update-processing thread started\n");
  try {
    // running_ becomes true only after the first request is sent; with a viewer, full-screen state
    // is applied first and the whole framebuffer is invalidated so that the window paints it.
    s.RequestFullUpdate();
    if (ViewerWindow* viewer = s.Viewer()) {
      viewer->ApplyFullScreenState();
      s.running_ = true;
      viewer->InvalidateFramebufferRect(0, 0, s.FramebufferWidth(), s.FramebufferHeight());
    } else {
      s.running_ = true;
    }
    while (!s.kill_ && !limitReached_) Dispatch();
    // When the update limit ends the loop, kill_ is still false, so this line is not logged.
    if (s.kill_) viewerLog.WriteLine(4, "Update-processing thread finishing\n");
  } catch (const Exception& e) {
    // A killed session fails its reads as it closes; the error is shown only when the session was
    // not being closed already.
    s.running_ = false;
    platform::postToWindow(s.Window(), {platform::kCloseRequest, 0, 0});
    if (!s.kill_) e.Show();
  } catch (const std::exception& e) {
    // Anything outside the exception family (a failed allocation in a decoder, say) still
    // ends only this session, as an error.
    s.running_ = false;
    platform::postToWindow(s.Window(), {platform::kCloseRequest, 0, 0});
    if (!s.kill_) ErrorException(e.what()).Show();
  }
  viewerLog.WriteLine(4, "Update-processing thread finished\n");
}

uint8_t UpdateLoop::PeekMessageType() {
  Transport& transport = session_.GetTransport();
  uint8_t type = 0;
  int result;
  {
    omni_mutex_lock lock(transport.ReadLock());
    result = transport.Peek(&type);
  }
  // Peek returns 0 when the peer closed and a negative value on a socket error; both raise
  // QuietException, so no message box appears.
  if (result == 0) {
    viewerLog.WriteLine(0, "Connection closed\n");
    throw QuietException("Connection closed");
  }
  if (result < 0) {
    viewerLog.WriteLine(3, "Socket error reading message: %d\n", platform::LastErrorCode());
    throw QuietException("Error while waiting for server message");
  }
  return type;
}

void UpdateLoop::Dispatch() {
  // The type is only peeked: each handler reads it again as part of its own header, e.g.
  // ReadScreenUpdate's 4 bytes have the count at offset 2.
  const uint8_t type = PeekMessageType();
  switch (type) {
    case kFramebufferUpdate:
      ReadScreenUpdate();
      return;
    case kSetColourMapEntries:
      viewerLog.WriteLine(3, "rfbSetColourMapEntries read but not supported\n");
      throw WarningException("Unhandled SetColormap message type received!\n", true);
    case kBell:
      HandleBell();
      return;
    case kServerCutText:
      HandleServerCutText();
      return;
    default:
      // E.g. type 12: SkipServerMessage reads an 8-byte header and then the number of bytes given
      // at offset 4. Types 4 to 9 fall through and raise.
      if (type >= kFirstLengthPrefixed) {
        SkipServerMessage();
        return;
      }
      viewerLog.WriteLine(3, "Unknown message type x%02x\n", type);
      throw WarningException("Unhandled message type received!\n", true);
  }
}

void UpdateLoop::ReadScreenUpdate() {
  ClientConnection& s = session_;
  uint8_t header[4];
  s.ReadExact(header, sizeof header);
  const int count = wire::GetU16(header + 2);
  // An empty update returns before UpdateCompleted, so it does not count toward the update limit.
  if (count == 0) return;

  {
    // updateInProgress_ stays true through decoding and the final Settle, and is cleared before
    // UpdateCompleted posts the region-updated message.
    FlagScope inProgress(s.updateInProgress_);
    // Rectangles left to the pool must be finished before the loop unwinds past them.
    struct AbandonOnThrow {
      UpdateLoop& loop;
      ~AbandonOnThrow() {
        if (std::uncaught_exceptions() > 0) loop.Abandon();
      }
    } abandon{*this};
    viewerLog.WriteLine(8, "ReadScreenUpdate()\n");
    for (int i = 0; i < count; ++i) {
      uint8_t bytes[12];
      // Each rectangle header is 12 bytes: four 16-bit fields x, y, width, height, then a signed
      // 32-bit encoding at offset 8.
      s.ReadExact(bytes, sizeof bytes);
      RectangleHeader rect;
      rect.x = wire::GetU16(bytes);
      rect.y = wire::GetU16(bytes + 2);
      rect.width = wire::GetU16(bytes + 4);
      rect.height = wire::GetU16(bytes + 6);
      rect.encoding = wire::GetS32(bytes + 8);

      // LastRect ends the update before `count` headers are read; the Settle after the loop still
      // runs.
      if (rect.encoding == kEncodingLastRect) break;
      if (rect.encoding == kEncodingNewFBSize) {
        // Rectangles announced after it are not read: the server starts afresh.
        Settle();
        ResizeFramebuffer(rect.width, rect.height);
        break;
      }
      if (rect.encoding == kEncodingXCursor || rect.encoding == kEncodingRichCursor) {
        // The cursor shape draws nothing into the framebuffer by itself, but the new cursor is
        // drawn over what the rectangles before it left.
        Settle();
        // Cursor decoders run on this thread and draw nothing into the framebuffer; their return
        // value is not used.
        if (RectangleDecoder decoder = FindRectangleDecoder(rect.encoding))
          decoder(s, rect);
        else
          viewerLog.WriteLine(0, "Unknown encoding %d - not supported!\n", rect.encoding);
        continue;
      }
      // spread is false for a one-rectangle update, so such an update never starts the pool. Once
      // a pool exists, later single rectangles use it too.
      DecodeRectangle(rect, count > 1);
    }
    Settle();
  }
  UpdateCompleted();
}

void UpdateLoop::DecodeRectangle(const RectangleHeader& rect, bool spread) {
  ClientConnection& s = session_;
  const DeferredRectangleReader reader = FindDeferredReader(rect.encoding);
  // A rectangle goes to the pool only when its encoding has a deferred reader and the pool exists
  // or can be started now. StartPool makes one attempt per loop.
  if (reader && (pool_ || (spread && StartPool()))) {
    viewerLog.WriteLine(3, "rect [%d,%d][%d,%d]: encoding: %d\n", rect.x, rect.y, rect.width,
                        rect.height, rect.encoding);
    // The cursor is released later, by Settle or Abandon, through cursorReserved_, since pool
    // workers may still be drawing here.
    s.HideCursorIn(rect.x, rect.y, rect.width, rect.height);
    cursorReserved_ = true;
    // No fidelity is stored: Settle takes this entry's fidelity from the pool's results, in
    // submission order.
    unsettled_.push_back({rect, std::nullopt});
    // The reader is called here, on the update thread, and what it returns is submitted with the
    // rectangle's area.
    pool_->Submit(reader(s, rect), {rect.x, rect.y, rect.width, rect.height});
    return;
  }
  s.ReserveCursorArea(rect.x, rect.y, rect.width, rect.height);
  // The soft cursor must be released even when the decoder raises, or the window thread would
  // wait forever for the cursor. With a pool, the release waits for the pool's rectangles.
  struct Release {
    ClientConnection& session;
    bool now;
    ~Release() {
      if (now) session.ReleaseCursorArea();
    }
  } release{s, !pool_};
  cursorReserved_ = cursorReserved_ || pool_;
  viewerLog.WriteLine(3, "rect [%d,%d][%d,%d]: encoding: %d\n", rect.x, rect.y, rect.width,
                      rect.height, rect.encoding);
  RectangleFidelity fidelity = RectangleFidelity::Untouched();
  // For an unknown encoding the fidelity stays Untouched.
  if (RectangleDecoder decoder = FindRectangleDecoder(rect.encoding)) {
    fidelity = decoder(s, rect);
  } else {
    // Nothing is read for it: the byte stream is out of step from here, and a later read or
    // decode fails.
    viewerLog.WriteLine(0, "Unknown encoding %d - not supported!\n", rect.encoding);
  }
  // With a pool, the fidelity is recorded by Settle, so that map entries follow stream order with
  // the pool's rectangles.
  if (pool_) {
    unsettled_.push_back({rect, fidelity});
    return;
  }
  {
    // The window reads the map while it paints, as it reads the framebuffer.
    omni_mutex_lock lock(s.BitmapLock());
    s.fidelity_.Record(rect, fidelity, s.FidelityStamp());
  }
  // The invalidation takes exclusive right and bottom edges: a 30x40 rectangle at (10,20) gives
  // (10,20,40,60).
  if (ViewerWindow* viewer = s.Viewer())
    viewer->InvalidateFramebufferRect(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
}

bool UpdateLoop::StartPool() {
  // poolTried_ is set even when fewer than two workers are configured or construction fails, so a
  // session that cannot use a pool never tries again.
  if (poolTried_) return false;
  const int workers = DecodePool::ConfiguredWorkers();
  poolTried_ = true;
  if (workers < 2) return false;
  try {
    // A construction failure is logged, and decoding continues serially on this thread.
    pool_ = std::make_unique<DecodePool>(workers);
  } catch (const std::exception& e) {
    viewerLog.WriteLine(1, "Decoding on the update thread only: %s\n", e.what());
    return false;
  }
  // The session's pointer borrows the pool that this object owns; the destructor clears it.
  session_.decodePool_ = pool_.get();
  session_.decodeWorkers_ = workers;
  viewerLog.WriteLine(1, "Decoding updates on %d threads\n", workers);
  return true;
}

void UpdateLoop::Settle() {
  if (!pool_) return;
  ClientConnection& s = session_;
  // WaitForAll yields one fidelity per deferred rectangle, and `next` walks them in order; at()
  // raises if there are fewer results than entries without a fidelity.
  const std::vector<RectangleFidelity> deferred = pool_->WaitForAll();
  size_t next = 0;
  {
    omni_mutex_lock lock(s.BitmapLock());
    for (const Unsettled& u : unsettled_)
      s.fidelity_.Record(u.rect, u.fidelity ? *u.fidelity : deferred.at(next++), s.FidelityStamp());
  }
  // Invalidation happens after the bitmap lock is released.
  if (ViewerWindow* viewer = s.Viewer())
    for (const Unsettled& u : unsettled_)
      viewer->InvalidateFramebufferRect(u.rect.x, u.rect.y, u.rect.x + u.rect.width,
                                        u.rect.y + u.rect.height);
  unsettled_.clear();
  // One release covers every reservation since the last Settle.
  if (cursorReserved_) {
    cursorReserved_ = false;
    s.ReleaseCursorArea();
  }
}

// It runs from a destructor during unwinding, so it must not raise: it waits for the pool's work
// and marks and invalidates nothing.
void UpdateLoop::Abandon() noexcept {
  if (!pool_) return;
  pool_->Drain();
  unsettled_.clear();
  if (cursorReserved_) {
    cursorReserved_ = false;
    session_.ReleaseCursorArea();
  }
}

void UpdateLoop::ResizeFramebuffer(int width, int height) {
  ClientConnection& s = session_;
  // The new size is stored before CreateFramebufferBitmap is called. FitWindowToScreen(false)
  // keeps the window where it is rather than centring it.
  s.framebufferWidth_ = width;
  s.framebufferHeight_ = height;
  s.CreateFramebufferBitmap();
  if (ViewerWindow* viewer = s.Viewer()) {
    viewer->FitWindowToScreen(false);
    viewer->ApplyFullScreenState();
  }
}

void UpdateLoop::UpdateCompleted() {
  ClientConnection& s = session_;
  // E.g. with updateLimit 3, the third non-empty update sets limitReached_, and Run's loop stops
  // before peeking another message.
  const int completed = ++s.completedUpdates_;
  platform::postToWindow(s.Window(), {platform::kRegionUpdated, 0, 0});
  const int limit = s.Options().updateLimit;
  if (limit > 0 && completed >= limit) {
    // The capture is complete: nothing more is read, so the framebuffer stays as it is
    // until the window has closed the session.
    viewerLog.WriteLine(1, "Update limit of %d reached, closing\n", limit);
    limitReached_ = true;
    platform::postToWindow(s.Window(), {platform::kCloseRequest, 0, 0});
  }
}

void UpdateLoop::HandleBell() {
  ClientConnection& s = session_;
  uint8_t type;
  // The bell message is the type byte alone.
  s.ReadExact(&type, 1);
  ViewerWindow* viewer = s.Viewer();
  if (viewer) viewer->Bell();
  // This runs only when bellDeiconify is set and the window is minimised: the session leaves
  // dormant mode and asks for an incremental update before the window is restored.
  if (s.Options().bellDeiconify && viewer && viewer->IsMinimised()) {
    viewerLog.WriteLine(5, "%s dormant mode\n", "Leaving");
    s.dormant_ = false;
    s.RequestIncrementalUpdate();
    viewer->Restore();
  }
  viewerLog.WriteLine(6, "Bell!\n");
}

void UpdateLoop::HandleServerCutText() {
  ClientConnection& s = session_;
  viewerLog.WriteLine(6, "Read remote clipboard change\n");
  uint8_t header[8];
  // The header holds the type, padding and a 32-bit text length at offset 4.
  s.ReadExact(header, sizeof header);
  const std::string text = ReadServerField(s.GetTransport(), wire::GetU32(header + 4), "cut text");
  // The text is read even without a sink, so that the stream stays in step.
  if (ClipboardSink* sink = s.clipboardSink_) sink->ServerCutText(text);
}

void UpdateLoop::SkipServerMessage() {
  ClientConnection& s = session_;
  uint8_t header[8];
  s.ReadExact(header, sizeof header);
  // The body is read and dropped, so that the next peek lands on a message boundary.
  ReadServerField(s.GetTransport(), wire::GetU32(header + 4), "message body");
}
