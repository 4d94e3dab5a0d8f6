#include "app/listen_daemon.h"

#include <QSocketNotifier>

#include "app/application.h"
#include "app/listening_socket.h"
#include "app/options_dialog.h"
#include "app/tray_icon.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/message_box.h"
#include "platform/tcp.h"

Daemon::Daemon(VADovadedApp32& application, int port, bool loopbackOnly)
    : application_(application) {
  setObjectName("VADovaded Daemon");
  socket_ = OpenListeningSocket(port, loopbackOnly,
                                {"Daemon", "Error creating Daemon socket",
                                 "Error binding Daemon socket", "Error when Daemon listens"},
                                &port_);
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
