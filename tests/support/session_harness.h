#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "app/session_list.h"
#include "platform/window_message.h"
#include "support/message_box_recorder.h"
#include "support/rfb_peer.h"

class ClientConnection;
class HeadlessWindow;

namespace rfbtest {

// A session on a real loopback connection to a scripted peer, with a headless window. The
// bring-up runs the session's Run on the test thread while a script plays the server on a
// second thread; after that the test drives the peer directly while the session's update
// thread reads. The destructor closes the session, joins its update thread and restores the
// process-wide hooks it replaced (window factory, message boxes).
class SessionHarness {
 public:
  // `options` become the application's options that the session copies.
  explicit SessionHarness(const QRDOptions& options = QRDOptions(), int screenBitsPerPixel = 32,
                          bool screenIsPaletteBased = false);
  ~SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  RfbPeer& Peer() { return peer_; }
  ClientConnection& Session() { return *session_; }
  // The session's window; valid once Run has created it.
  HeadlessWindow& Window();
  void SetPassword(const std::string& password);

  // Runs the session's Run while `serverSide` plays the peer. Returns what Run raised (null
  // when it succeeded); failures of the script become test failures.
  std::exception_ptr Run(const std::function<void(RfbPeer&)>& serverSide);
  // The usual bring-up: the script's handshake, then the first (full) update request, which
  // is checked. Fails the test when Run raises.
  HandshakeTranscript Start(const HandshakeScript& script = HandshakeScript());

  // Closes the session and joins its update thread, as the window's destruction does; the
  // destructor does it when the test has not. Session() is gone afterwards.
  void EndSession();

  // Waits for a message posted to the window (others before it are dropped).
  std::optional<platform::WindowMessage> WaitFor(int id, int timeoutMs = 5000);
  bool WaitRegionUpdated(int timeoutMs = 5000) {
    return WaitFor(platform::kRegionUpdated, timeoutMs).has_value();
  }
  // Waits until the update thread has ended (after an error, the close request, the limit).
  bool WaitUpdateThreadEnded(int timeoutMs = 5000);

  // A wire pixel of the framebuffer, read under the bitmap lock.
  uint32_t PixelAt(int x, int y);
  std::vector<ShownBox> Boxes() const { return boxes_.Boxes(); }

 private:
  QRDOptions options_;
  SessionList sessions_;
  RfbPeer peer_;
  ClientConnection* session_ = nullptr;
  MessageBoxRecorder boxes_;
};

}  // namespace rfbtest
