/*
 * Builds a client session on a loopback socket to an RfbPeer, with headless windows made by a
 * factory hook installed for the harness's lifetime. Run drives the session's Run on the calling
 * thread while a second thread plays the server script, and a flag and a condition variable tie
 * the two together, so a failure on either side ends the other. Start adds the default handshake
 * and a check of the first update request; the waiting helpers and PixelAt read the session after
 * bring-up.
 */
#include "support/session_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "session/client_connection.h"
#include "session/headless_window.h"
#include "session/viewer_window.h"

namespace rfbtest {

SessionHarness::SessionHarness(const QRDOptions& options, int screenBitsPerPixel,
                               bool screenIsPaletteBased)
    : options_(options), sessions_(options) {
  // The pause before the render connection only makes sense after a real login.
  ::setenv("HALVORA_CONNECT_PAUSE_MS", "0", 0);
  SetViewerWindowFactory([screenBitsPerPixel, screenIsPaletteBased](ClientConnection& session) {
    auto window = std::make_unique<HeadlessWindow>(session, screenBitsPerPixel);
    window->SetPaletteBased(screenIsPaletteBased);
    return window;
  });
  // The session receives the client end of the socket, and the peer keeps the accepted end.
  session_ = new ClientConnection(&sessions_, peer_.ConnectClient());
}

SessionHarness::~SessionHarness() {
  EndSession();
  peer_.CloseConnection();
  SetViewerWindowFactory(nullptr);
}

void SessionHarness::EndSession() {
  ClientConnection::Destroy(session_);
  session_ = nullptr;
}

HeadlessWindow& SessionHarness::Window() {
  auto* window = dynamic_cast<HeadlessWindow*>(session_->Viewer());
  if (!window) throw PeerError("the session has no headless window");
  return *window;
}

void SessionHarness::SetPassword(const std::string& password) {
  session_->SetSessionPassword(password);
}

std::exception_ptr SessionHarness::Run(const std::function<void(RfbPeer&)>& serverSide) {
  std::string scriptFailure;
  std::mutex mutex;
  std::condition_variable finished;
  bool runReturned = false;
  // The thread captures locals by reference, so it must be joined before Run returns.
  std::thread server([&] {
    try {
      serverSide(peer_);
    } catch (const std::exception& e) {
      scriptFailure = e.what();
    }
    // A client still waiting for bytes the script will never send would wait for ever;
    // closing the connection ends Run with an error instead.
    std::unique_lock lock(mutex);
    // Waits up to 10 s for Run to return; if it has not, the connection is closed so that the
    // client's read fails.
    if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return runReturned; })) {
      if (scriptFailure.empty()) scriptFailure = "the script ended while the client still waited";
      peer_.CloseConnection();
    }
  });
  std::exception_ptr raised;
  try {
    session_->Run();
  } catch (...) {
    raised = std::current_exception();
    // Wakes a script still waiting for the client.
    session_->Close();
  }
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the script thread cannot miss it between testing the flag and
    // starting to wait.
    runReturned = true;
  }
  finished.notify_all();
  server.join();
  // Reported only after the join, when scriptFailure can no longer change.
  if (!scriptFailure.empty()) ADD_FAILURE() << "server script: " << scriptFailure;
  return raised;
}

HandshakeTranscript SessionHarness::Start(const HandshakeScript& script) {
  HandshakeTranscript transcript;
  const std::exception_ptr raised =
      Run([&](RfbPeer& peer) { transcript = peer.ServeHandshake(script); });
  if (raised) {
    try {
      std::rethrow_exception(raised);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "Run raised: " << e.what();
    }
    return transcript;
  }
  // The first request comes after the handshake, from the update thread, so the test thread reads
  // it here.
  const ClientMessage first = peer_.ReadClientMessage();
  EXPECT_EQ(first.type, 3) << "the update thread starts with an update request";
  if (first.type == 3) {
    EXPECT_FALSE(first.Incremental()) << "the first update request is a full one";
    // A full request covers the whole screen, e.g. 0, 0, 64, 48 for the default script.
    const std::array<uint16_t, 4> area{0, 0, script.width, script.height};
    EXPECT_EQ(first.RequestArea(), area);
  }
  return transcript;
}

std::optional<platform::WindowMessage> SessionHarness::WaitFor(int id, int timeoutMs) {
  return Window().Host().WaitFor(id, std::chrono::milliseconds(timeoutMs));
}

bool SessionHarness::WaitUpdateThreadEnded(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (session_->state() != omni_thread::STATE_TERMINATED) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

uint32_t SessionHarness::PixelAt(int x, int y) {
  // The bitmap lock keeps the update thread from writing the framebuffer during the read.
  omni_mutex_lock lock(session_->BitmapLock());
  Framebuffer& fb = session_->GetFramebuffer();
  if (x < 0 || y < 0 || x >= fb.Width() || y >= fb.Height())
    throw PeerError("pixel outside the framebuffer");
  // The offset is the row times the stride plus the column times the bytes per pixel; e.g. x 2 and
  // y 1 with stride 256 and 4 bytes give 264.
  return fb.ReadPixel(fb.Bits() + static_cast<size_t>(y) * fb.Stride() +
                      static_cast<size_t>(x) * fb.BytesPerPixel());
}

}  // namespace rfbtest
