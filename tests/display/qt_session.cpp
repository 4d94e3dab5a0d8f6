/*
 * Drives a client session against a scripted peer over a loopback connection, on the GUI thread,
 * with the real Qt viewer window. The constructor ensures a QApplication exists, installs the Qt
 * viewer and opens the connection. Start serves the peer's handshake on a second thread while Run
 * proceeds here, then checks the first update request. The waiting methods pump Qt events while
 * polling the peer, so the window keeps working. The destructor tears the session down, lets
 * deferred deletions run and clears the viewer factory.
 */
#include "qt_session.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <thread>

#include "display/viewer_run.h"
#include "display/viewer_widget.h"
#include "display/viewer_window_qt.h"
#include "platform/qt_message_target.h"
#include "session/client_connection.h"
#include "session/viewer_window.h"

namespace displaytest {

void EnsureApplication() {
  if (QApplication::instance()) return;
  // The offscreen platform is used only when the environment names none, and it must be set before
  // QApplication is constructed.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps referring to argc and argv, so they must outlive it.
  static int argc = 1;
  static char name[] = "display_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

QtSession::QtSession(const QRDOptions& options) : options_(options), sessions_(options) {
  EnsureApplication();
  ::setenv("HALVORA_CONNECT_PAUSE_MS", "0", 0);
  InstallQtViewer();
  session_ = new ClientConnection(&sessions_, peer_.ConnectClient());
}

QtSession::~QtSession() {
  // A session whose window already closed it has deregistered, so it is not destroyed twice.
  if (!Ended()) ClientConnection::Destroy(session_);
  session_ = nullptr;
  peer_.CloseConnection();
  // The widget is deleted later; let that happen before the next test.
  PumpUntil([] { return false; }, 20);
  SetViewerWindowFactory(nullptr);
}

void QtSession::Start(const rfbtest::HandshakeScript& script) {
  std::string failure;
  // failure is written only on this thread and read after join, so it needs no lock.
  std::thread server([&] {
    try {
      peer_.ServeHandshake(script);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  try {
    session_->Run();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "Run raised: " << e.what();
    session_->Close();
  }
  server.join();
  ASSERT_TRUE(failure.empty()) << failure;
  const rfbtest::ClientMessage first = NextMessage();
  ASSERT_EQ(first.type, 3);
  EXPECT_FALSE(first.Incremental());
}

rfbtest::ClientMessage QtSession::NextMessage(int timeoutMs) {
  if (!PumpUntil([this] { return !peer_.Silent(0); }, timeoutMs))
    throw rfbtest::PeerError("timed out waiting for the client");
  return peer_.ReadClientMessage();
}

bool QtSession::SilentFor(int ms) {
  return !PumpUntil([this] { return !peer_.Silent(0); }, ms);
}

rfbtest::ClientMessage QtSession::SendUpdateAndWaitForRequest(const rfbtest::WireBuilder& update) {
  peer_.Send(update);
  return NextMessage();
}

rfbtest::ClientMessage QtSession::SendUpdateDeliveringOnlyWindowMessages(
    const rfbtest::WireBuilder& update) {
  peer_.Send(update);
  QElapsedTimer timer;
  timer.start();
  // Delivers only posted platform messages to the widget, leaving paints and timers pending, and
  // gives up after 5000 ms.
  while (peer_.Silent(1)) {
    if (timer.elapsed() > 5000) throw rfbtest::PeerError("timed out waiting for the client");
    QCoreApplication::sendPostedEvents(&Widget(), platform::PlatformMessageEvent::EventType());
  }
  return peer_.ReadClientMessage();
}

QtViewerWindow& QtSession::Window() {
  auto* window = dynamic_cast<QtViewerWindow*>(session_->Viewer());
  if (!window) throw rfbtest::PeerError("the session has no Qt window");
  return *window;
}

ViewerWidget& QtSession::Widget() { return *Window().Widget(); }

}  // namespace displaytest
