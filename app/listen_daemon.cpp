#include "app/listen_daemon.h"

#include <QSocketNotifier>

#include "app/application.h"
#include "app/options_dialog.h"
#include "app/tray_icon.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/message_box.h"
#include "platform/tcp.h"

Daemon::Daemon(VADovadedApp32& application, int port, bool loopbackOnly)
    : application_(application) {
  std::string error;
  platform::ListenFailure failure = platform::ListenFailure::kNone;
  socket_ = platform::ListenTcp(port, loopbackOnly, &error, &failure, 5);
  if (socket_ < 0) {
    switch (failure) {
      case platform::ListenFailure::kSocket:
        throw WarningException("Error creating Daemon socket");
      case platform::ListenFailure::kBind:
        throw WarningException("Error binding Daemon socket");
      default:
        throw WarningException("Error when Daemon listens");
    }
  }
  // A notifier may wake for a connection that is gone by the time it is taken.
  platform::SetBlocking(socket_, false);
  port_ = platform::BoundPort(socket_);
  viewerLog.WriteLine(3, "Daemon listening on %s port %d\n",
                      loopbackOnly ? "loopback" : "all addresses", port_);
  notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
  tray_ = std::make_unique<TrayIcon>([this](TrayIcon::Command c) { Command(c); });
}

Daemon::~Daemon() {
  tray_.reset();
  delete notifier_;
  platform::CloseSocket(socket_);
}

void Daemon::Accept() {
  std::string peer, error;
  const int connection = platform::AcceptTcp(socket_, &peer, &error);
  if (connection < 0) {
    viewerLog.WriteLine(1, "Daemon could not accept a connection: %s\n", error.c_str());
    return;
  }
  viewerLog.WriteLine(1, "Daemon accepted a connection from %s\n", peer.c_str());
  // The start runs dialogs and their event loops; connections that arrive meanwhile wait in
  // the backlog until it is over.
  notifier_->setEnabled(false);
  try {
    application_.StartSession(connection);
  } catch (const std::exception& e) {
    // Already shown; the session is gone and the daemon goes on.
    viewerLog.WriteLine(1, "Session from %s did not start: %s\n", peer.c_str(), e.what());
  }
  notifier_->setEnabled(true);
}

void Daemon::Command(int command) {
  try {
    switch (command) {
      case TrayIcon::kNewConnection:
        application_.StartSession();
        break;
      case TrayIcon::kDefaultOptions:
        ShowOptionsDialog(application_.GlobalOptions());
        break;
      case TrayIcon::kAbout:
        ShowAbout();
        break;
      case TrayIcon::kClose:
        application_.Quit(0);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    // A new connection that failed was shown; the daemon stays.
    viewerLog.WriteLine(1, "Command %d failed: %s\n", command, e.what());
  }
}

void Daemon::ShowAbout() {
  platform::ShowMessageBox(platform::MessageKind::Information, LoadString(IDS_CAPTION),
                           "Halvora " HALVORA_VERSION "\nListening for render nodes on port " +
                               std::to_string(port_) + ".");
}
