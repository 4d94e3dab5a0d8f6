#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/options.h"
#include "app/session_list.h"
#include "support/message_box_recorder.h"
#include "support/event_pump.h"
#include "support/rfb_peer.h"
#include "support/session_harness.h"

class ClientConnection;
class QtViewerWindow;
class ViewerWidget;

namespace displaytest {

// The QApplication of the display tests (Qt's offscreen platform unless the environment says
// otherwise), created on first use.
void EnsureApplication();

using testsupport::PumpUntil;

// A session on a loopback connection to a scripted peer, with the real Qt viewer window.
// Run, the window and all checks run on the test thread, which is the GUI thread; the peer's
// part of the handshake runs on a second thread.
class QtSession {
 public:
  explicit QtSession(const QRDOptions& options = QRDOptions());
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  // The handshake of the script, then the first (full) update request, which is checked.
  void Start(const rfbtest::HandshakeScript& script = rfbtest::HandshakeScript());
  // Sends an update and serves the window until the session has asked for the next one
  // (which proves the update was painted); returns that request.
  rfbtest::ClientMessage SendUpdateAndWaitForRequest(const rfbtest::WireBuilder& update);
  // Sends an update and delivers nothing but the posted window messages (no paint events,
  // no timers) until the session sends its next message, which is returned: whatever the
  // screen shows then was painted before that message went out.
  rfbtest::ClientMessage SendUpdateDeliveringOnlyWindowMessages(const rfbtest::WireBuilder& update);
  // The next client message, serving the window while waiting.
  rfbtest::ClientMessage NextMessage(int timeoutMs = 5000);
  // True when the client sends nothing within the time, serving the window meanwhile.
  bool SilentFor(int ms);

  rfbtest::RfbPeer& Peer() { return peer_; }
  ClientConnection& Session() { return *session_; }
  QtViewerWindow& Window();
  ViewerWidget& Widget();
  // The session has deregistered: its window closed it.
  bool Ended() const { return sessions_.Count() == 0; }
  std::vector<rfbtest::ShownBox> Boxes() const { return boxes_.Boxes(); }

 private:
  QRDOptions options_;
  SessionList sessions_;
  rfbtest::RfbPeer peer_;
  ClientConnection* session_ = nullptr;
  rfbtest::MessageBoxRecorder boxes_;
};

}  // namespace displaytest
