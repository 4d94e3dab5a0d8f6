#pragma once

#include <omnithread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "app/options.h"
#include "session/framebuffer.h"
#include "session/transport.h"

struct quarlin_ctx;
class SessionRegistry;
class TlsConnection;
namespace platform {
class MessageTarget;
}

// One remote-framebuffer session: one connection to one render server, one viewer window,
// one local framebuffer and one update thread (the object is itself that thread).
class ClientConnection : public omni_thread {
 public:
  static constexpr int kInitialNetworkBuffer = 4096;
  static constexpr int kConnectTimeoutMs = 30000;

  explicit ClientConnection(SessionRegistry* application);
  // Takes over a socket accepted by the listening daemon; the peer becomes the host.
  ClientConnection(SessionRegistry* application, int socket);
  ClientConnection(SessionRegistry* application, const std::string& host, int port);
  ~ClientConnection() override;

  // Brings the session up; raises the exception family on failure.
  void Run();

  void ReadExact(void* buffer, int n) { transport_.ReadExact(buffer, n); }
  void WriteExact(const void* buffer, int n) { transport_.WriteExact(buffer, n); }
  void EnsureNetworkBuffer(int n);
  void EnsureZlibBuffer(int n);
  void TuneSocket() { transport_.TuneSocket(); }
  // Closes the transport and asks the update thread to stop; safe to call twice.
  void Close();

  const QRDOptions& Options() const { return options_; }
  QRDOptions& Options() { return options_; }
  const char* Host() const { return host_; }
  int Port() const { return port_; }
  int Socket() const { return transport_.Socket(); }
  Transport& GetTransport() { return transport_; }
  char* NetworkBuffer() { return netBuf_; }
  int NetworkBufferSize() const { return netBufSize_; }
  uint8_t* ZlibBuffer() { return zlibBuf_; }
  int ZlibBufferSize() const { return zlibBufSize_; }
  quarlin_ctx* CodecContext() { return codecContext_; }
  int ImageCacheMiB() const { return imageCacheMiB_; }
  bool Killed() const { return kill_; }
  bool Running() const { return running_; }
  void SetWindow(platform::MessageTarget* window) { window_ = window; }
  platform::MessageTarget* Window() const { return window_; }
  // Hands a TLS connection to the session, which owns it from then on.
  void SetTls(TlsConnection* tls);
  void SetSessionPassword(const std::string& password);
  const char* SessionPassword() const { return sessionPassword_; }

  Framebuffer& GetFramebuffer() { return framebuffer_; }
  // Held around every write into the framebuffer and every paint from it; the cursor lock is
  // always taken before it, never after.
  omni_mutex& BitmapLock() { return bitmapLock_; }
  omni_mutex& CursorLock() { return cursorLock_; }
  omni_mutex& ClipboardLock() { return clipboardLock_; }

  // Image cache budget in MiB for a machine with this much physical memory (all ones when
  // unknown).
  static int CacheBudgetMiB(uint64_t physicalMemory);

 protected:
  void* run_undetached(void* arg) override;

 private:
  void Init();
  void ConnectToRenderNode();
  void BringUpSession();

  SessionRegistry* application_ = nullptr;
  QRDOptions options_;
  char host_[256] = {};
  int port_ = -1;
  TlsConnection* tls_ = nullptr;
  char sessionPassword_[9] = {};
  quarlin_ctx* codecContext_ = nullptr;
  int imageCacheMiB_ = 0;
  platform::MessageTarget* window_ = nullptr;
  // Written by one thread and polled by the other.
  std::atomic<bool> kill_{false};
  std::atomic<bool> running_{false};
  bool registered_ = false;

  omni_mutex netBufLock_;
  omni_mutex bitmapLock_;
  omni_mutex clipboardLock_;
  omni_mutex cursorLock_;
  char* netBuf_ = nullptr;
  int netBufSize_ = 0;
  uint8_t* zlibBuf_ = nullptr;
  int zlibBufSize_ = 0;

  Framebuffer framebuffer_;
  Transport transport_{running_};
};
