#pragma once

#include <omnithread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <typeindex>
#include <string>

#include "core/options.h"
#include "session/capped_buffer.h"
#include "session/fidelity_map.h"
#include "session/framebuffer.h"
#include "session/handshake.h"
#include "session/pixel_format.h"
#include "session/transport.h"

struct quarlin_ctx;
class ClipboardSink;
class DecodePool;
class SessionRegistry;
class SoftCursorHooks;
class SessionStart;
class TlsConnection;
class ViewerWindow;
namespace platform {
class MessageTarget;
}

// State that a decoder keeps across rectangles of one session (persistent zlib streams, the
// codec rectangle's decode buffer). It hangs on the session and dies with it; only the update
// thread touches it.
class DecoderState {
 public:
  virtual ~DecoderState() = default;
};

// One remote-framebuffer session: one connection to one render server, one viewer window,
// one local framebuffer and one update thread (the object is itself that thread). The parts
// live in their own files: the handshake (handshake.cpp), the update loop (update_loop.cpp),
// the client messages (client_messages.cpp), the framebuffer set-up (framebuffer_setup.cpp)
// and the capability report (capability_report.cpp); this class holds the state they share
// and runs them in order.
class ClientConnection : public omni_thread {
 public:
  static constexpr int kInitialNetworkBuffer = 4096;
  static constexpr int kConnectTimeoutMs = 30000;
  // The longest silence of the server during the handshake, which runs on the window's thread:
  // a render node that was called, and a caller of the listening daemon (anyone who can reach
  // its port), which has already said its first words.
  static constexpr int kHandshakeTimeoutMs = 30000;
  static constexpr int kCallerHandshakeTimeoutMs = 5000;

  explicit ClientConnection(SessionRegistry* application);
  // Takes over a socket accepted by the listening daemon; the peer becomes the host.
  ClientConnection(SessionRegistry* application, int socket);
  ClientConnection(SessionRegistry* application, const std::string& host, int port);
  // Public so that a session whose update thread never started can be deleted; once the
  // thread runs, only its join deletes the session (see Destroy).
  ~ClientConnection() override;

  // Brings the session up and starts the update thread; raises the exception family on
  // failure (the update thread is then not running).
  void Run();
  // Ends a session from the window's thread: closes the transport, then joins the update
  // thread (which deletes the session) or, when it never started, deletes the session.
  static void Destroy(ClientConnection* session);

  // ---- transport ----
  void ReadExact(void* buffer, int n) { transport_.ReadExact(buffer, n); }
  void WriteExact(const void* buffer, int n) { transport_.WriteExact(buffer, n); }
  // Grow the working buffers to at least n bytes (see CappedBuffer); their content is not kept.
  void EnsureNetworkBuffer(size_t n);
  void EnsureZlibBuffer(size_t n) { zlibBuf_.Ensure(n); }
  void TuneSocket() { transport_.TuneSocket(); }
  // Closes the transport and asks the update thread to stop; safe to call twice.
  void Close();

  const QRDOptions& Options() const { return options_; }
  QRDOptions& Options() { return options_; }
  // The application that owns the session; null for a session made without one.
  SessionRegistry* Application() const { return application_; }
  const char* Host() const { return host_; }
  int Port() const { return port_; }
  int Socket() const { return transport_.Socket(); }
  Transport& GetTransport() { return transport_; }
  uint8_t* NetworkBuffer() { return netBuf_.Data(); }
  size_t NetworkBufferSize() const { return netBuf_.Size(); }
  uint8_t* ZlibBuffer() { return zlibBuf_.Data(); }
  size_t ZlibBufferSize() const { return zlibBuf_.Size(); }
  quarlin_ctx* CodecContext() { return codecContext_; }
  int ImageCacheMiB() const { return imageCacheMiB_; }
  bool Killed() const { return kill_; }
  bool Running() const { return running_; }
  // Hands a TLS connection to the session, which owns it from then on.
  void SetTls(TlsConnection* tls);
  void SetSessionPassword(const std::string& password);
  const char* SessionPassword() const { return sessionPassword_; }

  // ---- handshake results ----
  const ProtocolVersion& ServerVersion() const { return serverVersion_; }
  const ServerInit& ServerInitialisation() const { return serverInit_; }
  const std::string& DesktopName() const { return serverInit_.desktopName; }

  // ---- window and display hooks ----
  // The window created during Run (a headless one unless the display installed a factory).
  ViewerWindow* Viewer() const { return viewer_.get(); }
  void SetWindow(platform::MessageTarget* window) { window_ = window; }
  platform::MessageTarget* Window() const { return window_; }
  // Set by the display before Run; a session without them skips the calls.
  void SetSoftCursorHooks(SoftCursorHooks* hooks) { cursorHooks_ = hooks; }
  SoftCursorHooks* CursorHooks() const { return cursorHooks_; }
  void SetClipboardSink(ClipboardSink* sink) { clipboardSink_ = sink; }
  // A decoder on the update thread is about to change the area (or, for a CopyRect, read it):
  // rectangles the decode pool is still finishing there come first, and the soft cursor, if
  // any, is taken off it. Every reserve is followed by a release, also when decoding fails.
  // Update thread only.
  void ReserveCursorArea(int x, int y, int width, int height);
  void ReleaseCursorArea();

  // ---- framebuffer ----
  Framebuffer& GetFramebuffer() { return framebuffer_; }
  const PixelFormat& ClientFormat() const { return clientFormat_; }
  int BytesPerPixel() const { return clientFormat_.BytesPerPixel(); }
  int FramebufferWidth() const { return framebufferWidth_; }
  int FramebufferHeight() const { return framebufferHeight_; }
  // Creates (or, after NewFBSize, recreates) the bitmap and keyframe buffer for the current
  // size and client format.
  void CreateFramebufferBitmap();
  // Held around every write into the framebuffer and every paint from it; the cursor lock is
  // always taken before it, never after.
  omni_mutex& BitmapLock() { return bitmapLock_; }
  // Which framebuffer pixels arrived exactly and which through a lossy path; read and written
  // under the bitmap lock, like the framebuffer. Every new framebuffer starts a fresh map.
  FidelityMap& Fidelity() { return fidelity_; }
  omni_mutex& CursorLock() { return cursorLock_; }
  omni_mutex& ClipboardLock() { return clipboardLock_; }

  // ---- client messages (client_messages.cpp); each goes out whole under the write lock ----
  // SetPixelFormat, SetEncodings and, for a 3.42 server, the capability report.
  void AnnounceFormatAndEncodings();
  void RequestIncrementalUpdate();
  void RequestFullUpdate();
  // What the window calls once it has painted an update (after the region-updated message):
  // the next incremental request, unless the window is minimised.
  void RequestNextUpdate();
  void SendKeyEvent(uint32_t keysym, bool down);
  // Negative coordinates are sent as 0.
  void SendPointerEvent(int x, int y, int buttonMask);
  void SendClientCutText(const char* text, int length);
  // Empties the image cache and tells a 3.42 server so; nothing for other servers.
  void SendCacheResetNotice();
  // Names longer than 255 bytes are cut to 255 so that the one-byte lengths stay true.
  void SendApplicationMessage(const char* application, int applicationLength, const char* messageId,
                              int messageIdLength, const char* body, int bodyLength);
  // The 12-byte capability report with the cache budget, the codec mask and the decode speed
  // factor (capability_report.cpp).
  void SendCapabilityReport(double decodeFactor);

  // ---- update state ----
  // The window thread switches dormant mode when the window is minimised and restored;
  // leaving it asks for an incremental update at once.
  void EnterDormantMode();
  void LeaveDormantMode();
  bool Dormant() const { return dormant_; }
  // Set while a FramebufferUpdate is being read; the window does not paint meanwhile.
  bool UpdateInProgress() const { return updateInProgress_; }
  // FramebufferUpdates with at least one rectangle read so far.
  int CompletedUpdates() const { return completedUpdates_; }
  // The threads that decode updates beside the update thread: 0 until the session has had an
  // update it could spread over them.
  int DecodeWorkers() const { return decodeWorkers_; }

  // Image cache budget in MiB for a machine with this much physical memory (all ones when
  // unknown).
  static int CacheBudgetMiB(uint64_t physicalMemory);

  // The decoder state of type T for this session, made on first use (update thread only).
  template <typename T>
  T& StateOf() {
    auto& slot = decoderStates_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

 protected:
  void* run_undetached(void* arg) override;

 private:
  friend class UpdateLoop;

  void Init();
  void ConnectToRenderNode();
  void BringUpSession();
  void ChooseClientPixelFormat();
  // The capability report of a 3.42 server, measured by the codec benchmark.
  void ReportCodecCapabilities();
  void SendMessageFileIfNamed();
  void SendUpdateRequest(bool incremental);
  // Takes the soft cursor off an area without waiting for the decode pool: for a rectangle
  // that is itself handed to the pool.
  void HideCursorIn(int x, int y, int width, int height);
  // What the fidelity map notes a change with: the number of the update being read, 0 before
  // the first.
  uint32_t FidelityStamp() const {
    return static_cast<uint32_t>(completedUpdates_ + (updateInProgress_ ? 1 : 0));
  }

  SessionRegistry* application_ = nullptr;
  QRDOptions options_;
  std::unique_ptr<SessionStart> start_;  // during Run only
  char host_[256] = {};
  int port_ = -1;
  TlsConnection* tls_ = nullptr;
  char sessionPassword_[9] = {};
  quarlin_ctx* codecContext_ = nullptr;
  int imageCacheMiB_ = 0;
  // The update loop's decode pool while it has one (update thread only).
  DecodePool* decodePool_ = nullptr;
  platform::MessageTarget* window_ = nullptr;
  std::unique_ptr<ViewerWindow> viewer_;
  std::atomic<SoftCursorHooks*> cursorHooks_{nullptr};
  std::atomic<ClipboardSink*> clipboardSink_{nullptr};
  // Written by one thread and polled by the other.
  std::atomic<bool> kill_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> dormant_{false};
  std::atomic<bool> updateInProgress_{false};
  std::atomic<int> completedUpdates_{0};
  std::atomic<int> decodeWorkers_{0};
  bool registered_ = false;
  bool threadStarted_ = false;
  bool accepted_ = false;  // on a socket the listening daemon accepted

  ProtocolVersion serverVersion_;
  ServerInit serverInit_;
  PixelFormat clientFormat_;
  // Changed by a NewFBSize on the update thread, read by update requests from the window.
  std::atomic<int> framebufferWidth_{0};
  std::atomic<int> framebufferHeight_{0};

  omni_mutex netBufLock_;
  omni_mutex bitmapLock_;
  omni_mutex clipboardLock_;
  omni_mutex cursorLock_;
  CappedBuffer netBuf_{"network buffer", "bufsize"};
  CappedBuffer zlibBuf_{"zlib buffer", "zlibbufsize"};

  std::map<std::type_index, std::unique_ptr<DecoderState>> decoderStates_;
  Framebuffer framebuffer_;
  FidelityMap fidelity_;
  Transport transport_{running_};
};
