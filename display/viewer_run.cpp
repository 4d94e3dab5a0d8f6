#include "display/viewer_run.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "core/exceptions.h"
#include "session/session_registry.h"
#include "display/decoders.h"
#include "display/viewer_window_qt.h"
#include "platform/message_box.h"
#include "session/client_connection.h"

void InstallQtViewer() {
  InstallQtViewerWindowFactory();
  RegisterDisplayDecoders();
}

namespace {

// Passes everything to the application and ends the event loop when the session deregisters,
// which is the last thing a session does.
class WatchedRegistry : public SessionRegistry {
 public:
  WatchedRegistry(SessionRegistry& application, QEventLoop& loop)
      : application_(application), loop_(&loop) {}
  const QRDOptions& Options() const override { return application_.Options(); }
  bool AddSession(ClientConnection* session) override { return application_.AddSession(session); }
  void RemoveSession(ClientConnection* session) override {
    application_.RemoveSession(session);
    ended_ = true;
    // Queued, so that a session deleted before the loop starts still ends it.
    QTimer::singleShot(0, loop_, [loop = loop_] { loop->quit(); });
  }
  bool Ended() const { return ended_; }

 private:
  SessionRegistry& application_;
  QPointer<QEventLoop> loop_;
  bool ended_ = false;
};

}  // namespace

int RunViewerSession(SessionRegistry& application) {
  QEventLoop loop;
  WatchedRegistry registry(application, loop);
  auto* session = new ClientConnection(&registry);
  try {
    session->Run();
  } catch (const Exception& e) {
    e.Show();
    ClientConnection::Destroy(session);
    return platform::AnyWarningOrErrorShown() ? 1 : 0;
  } catch (const std::exception& e) {
    ErrorException(e.what()).Show();
    ClientConnection::Destroy(session);
    return 1;
  }
  if (!registry.Ended()) loop.exec();
  return platform::AnyWarningOrErrorShown() ? 1 : 0;
}
