#include "app/application.h"

#include <QMetaObject>
#include <QWidget>

#include "app/command_line.h"
#include "app/flasher.h"
#include "app/listen_daemon.h"
#include "app/listen_settings.h"
#include "app/message_file.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/strings.h"
#include "display/viewer_widget.h"
#include "display/viewer_window_qt.h"
#include "platform/message_box.h"
#include "platform/sound.h"
#include "session/client_connection.h"

namespace {

void BringToForeground(ClientConnection& session) {
  auto* window = dynamic_cast<QtViewerWindow*>(session.Viewer());
  QWidget* widget = window ? window->Widget() : nullptr;
  if (!widget) return;
  widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
  widget->show();
  if (platform::IsHeadless()) return;  // no desktop to raise it on
  widget->raise();
  widget->activateWindow();
}

}  // namespace

VADovadedApp32::VADovadedApp32(const QRDOptions& options)
    : SessionList(options),
      runner_([](ClientConnection& session) { session.Run(); }),
      listening_(options.listen) {
  // The cluster name is not part of an options copy; the application's is the global one.
  options_.clusterName = options.clusterName;
  viewerLog.WriteLine(3, "Started\n");
  if (listening_) StartListening();
  platform::RegisterBellSound();
}

VADovadedApp32::~VADovadedApp32() {
  // Sessions still alive when the program ends (it was told to end with an error) go first:
  // each deregisters itself from this object as it goes.
  while (ClientConnection* session = First()) ClientConnection::Destroy(session);
  daemon_.reset();
  flasher_.reset();
  viewerLog.WriteLine(2, "QRD viewer closing down\n");
}

void VADovadedApp32::StartListening() {
  viewerLog.WriteLine(3, "In listening mode - staring daemons\n");
  const ListenSettings settings = ReadListenSettings();
  try {
    flasher_ = std::make_unique<Flasher>(settings.flasherPort, settings.loopbackOnly);
    daemon_ = std::make_unique<Daemon>(*this, settings.daemonPort, settings.loopbackOnly);
  } catch (const Exception& e) {
    daemon_.reset();
    flasher_.reset();
    platform::ShowMessageBox(platform::MessageKind::Error, "VADovaded error",
                             "Error creating listening daemon:\n\r(" + e.Text() + ")\n\r" +
                                 "Perhaps another VADovaded is already running?");
    Quit(1);
  }
}

// ---- the session list ---------------------------------------------------------------------

bool VADovadedApp32::AddSession(ClientConnection* session) {
  if (SessionList::AddSession(session)) return true;
  platform::ShowMessageBox(platform::MessageKind::Error, "QRD error", "Client list overflow!");
  Quit(1);
  return false;
}

void VADovadedApp32::RemoveSession(ClientConnection* session) {
  int left = 0;
  if (!Remove(session, &left)) {
    Quit(1);
    return;
  }
  if (left == 0 && !Listening() && quitWhenEmpty_) Quit(0);
}

// ---- the event loop -----------------------------------------------------------------------

void VADovadedApp32::Quit(int code) {
  // An error code is never masked by a later request to end quietly.
  quitCode_ = quitRequested_ ? std::max(quitCode_, code) : code;
  quitRequested_ = true;
  // Queued: the request may come from deep inside a session's teardown, and the loop may not
  // be running yet (a session that fails during the first start).
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        if (loop_.isRunning()) loop_.exit(quitCode_);
      },
      Qt::QueuedConnection);
}

int VADovadedApp32::Run() {
  if (!quitRequested_) loop_.exec();
  return quitCode_;
}

// ---- starting sessions --------------------------------------------------------------------

void VADovadedApp32::StartSession(int socket) {
  StartSessionWith([this, socket] { return new ClientConnection(this, socket); });
}

void VADovadedApp32::StartSession(const std::string& host, int port) {
  StartSessionWith([this, &host, port] { return new ClientConnection(this, host, port); });
}

void VADovadedApp32::StartSession() {
  StartSessionWith([this] { return new ClientConnection(this); });
}

void VADovadedApp32::StartSessionWith(const std::function<ClientConnection*()>& make) {
  ++starting_;
  struct Done {
    VADovadedApp32& app;
    ~Done() {
      // Hand-offs that arrived meanwhile are taken from the event loop, after this start.
      if (--app.starting_ == 0 && !app.handOffs_.empty())
        QMetaObject::invokeMethod(
            &app.context_, [a = &app] { a->TakeHandOffs(); }, Qt::QueuedConnection);
    }
  } done{*this};
  ClientConnection* failed = nullptr;  // the attempt before, when its login failed
  for (;;) {
    ClientConnection* session = make();
    if (failed) {
      // The new session is registered before the old one goes, so the list never runs empty
      // between attempts and the program does not end meanwhile.
      session->Options() = failed->Options();
      ClientConnection::Destroy(failed);
      failed = nullptr;
    }
    try {
      if (loginAttemptsLeft_ <= 0) throw AuthException(LoadString(IDS_TOO_MANY_LOGINS), true);
      try {
        runner_(*session);
        return;
      } catch (const AuthException& e) {
        // A user named on the command line cannot type another name; asking again is useless.
        if (session->Options().userGiven) throw;
        --loginAttemptsLeft_;
        e.Show();
        failed = session;
      }
    } catch (const Exception& e) {
      // Every class shows itself as it must (a quiet one not at all), so that no start ends
      // without a word, a server that is too old included.
      e.Show();
      ClientConnection::Destroy(session);
      throw;
    } catch (...) {
      ClientConnection::Destroy(session);
      throw;
    }
  }
}

// ---- launch hand-off ----------------------------------------------------------------------

void VADovadedApp32::HandOff(const std::vector<std::string>& arguments) {
  handOffs_.push_back(arguments);
  TakeHandOffs();
}

void VADovadedApp32::TakeHandOffs() {
  if (takingHandOffs_ || starting_ > 0) return;
  takingHandOffs_ = true;
  while (!handOffs_.empty() && !quitRequested_) {
    const std::vector<std::string> arguments = std::move(handOffs_.front());
    handOffs_.pop_front();
    try {
      ProcessHandOff(arguments);
    } catch (const Exception&) {
      // Shown where it was raised; the program ends as after a failed first start.
      Quit(1);
    } catch (const std::exception& e) {
      ErrorException(e.what()).Show();
      Quit(1);
    }
  }
  takingHandOffs_ = false;
}

void VADovadedApp32::ProcessHandOff(const std::vector<std::string>& arguments) {
  // The command line is parsed, never run, and its password never reaches the log.
  viewerLog.WriteLine(0, "Received launch command line: ");
  viewerLog.WriteLine(0, "%s\n", RedactArguments(arguments).c_str());

  QRDOptions received;
  // A hand-off never ends this program: quit requests of the received line do not count.
  ParseArguments(arguments, received);
  const MessageFile message = ReadMessageFile(received.messageFile);
  if (!message.valid) {
    ReportInvalidMessage(message);
    return;
  }

  if (ClientConnection* session = First()) {
    const bool sameUser = message.userName.empty() || message.userName == options_.userName;
    if (sameUser && message.serverHost == options_.clusterName) {
      BringToForeground(*session);
      try {
        session->SendApplicationMessage(
            message.destinationApp.data(), static_cast<int>(message.destinationApp.size()),
            message.messageId.data(), static_cast<int>(message.messageId.size()),
            message.body.data(), static_cast<int>(message.body.size()));
      } catch (const Exception& e) {
        e.Show();
        throw;
      }
      return;
    }
    // The session may end while the question is open; that must not end the program.
    quitWhenEmpty_ = false;
    const platform::MessageResult answer = platform::ShowMessageBox(
        platform::MessageKind::Warning, LoadString(IDS_REUSE_CAPTION), LoadString(IDS_REUSE_TEXT),
        platform::MessageButtons::OkCancel, platform::MessageResult::Ok);
    if (answer == platform::MessageResult::Cancel) {
      quitWhenEmpty_ = true;
      if (Count() == 0 && !Listening()) Quit(0);
      return;
    }
    if (Contains(session)) ClientConnection::Destroy(session);
  }
  quitWhenEmpty_ = true;

  if (message.userName.empty() && message.password.empty()) {
    received.userName = options_.userName;
    received.password = options_.password;
  } else {
    received.userName = message.userName;
    received.password = message.password;
  }
  options_ = received;
  options_.clusterName = message.serverHost;
  RememberCluster(message.serverHost);
  options_.userGiven = true;
  StartSession();
}
