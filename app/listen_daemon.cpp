/*
 * Runs the listening-mode daemon: a non-blocking listening socket watched by a notifier, a
 * CallerWait for each accepted connection until its greeting bytes arrive, and a tray icon whose
 * choices go to Command. Connections that spoke are queued in greeted_ and turned into sessions
 * one at a time through the application object. The destructor removes the tray first, then closes
 * the queued connections and the listening socket.
 */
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
  // The tray's callback captures this, so it is destroyed before the rest of the daemon.
  tray_.reset();
  // Callers still awaited are closed by their waits (children of this), those that spoke here.
  for (const auto& [connection, peer] : greeted_) platform::CloseSocket(connection);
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
  // The wait is a Qt child of the daemon and hands the socket back through the callback; Greeted
  // then either closes it or queues it for a start.
  new CallerWait(
      connection, peer, kGreetingBytes, kGreetingLimitMs,
      [this](int socket, const std::string& from, CallerWait::Outcome outcome) {
        Greeted(socket, from, outcome);
      },
      this);
}

void Daemon::Greeted(int connection, const std::string& peer, CallerWait::Outcome outcome) {
  // Only kSpoke leads to a session; any other outcome closes the socket here, with kSilent logged
  // as a timeout and the rest as a hang-up.
  if (outcome != CallerWait::Outcome::kSpoke) {
    if (outcome == CallerWait::Outcome::kSilent)
      viewerLog.WriteLine(1, "Daemon closed the connection from %s: nothing came in %d ms\n",
                          peer.c_str(), kGreetingLimitMs);
    else
      viewerLog.WriteLine(1, "Daemon connection from %s ended before the server spoke\n",
                          peer.c_str());
    platform::CloseSocket(connection);
    return;
  }
  greeted_.emplace_back(connection, peer);
  if (starting_) return;  // the start under way takes it next
  starting_ = true;
  // StartSession may run event loops in which Greeted is entered again; those calls only queue,
  // and this loop drains them, so two callers that speak during one start become two sessions
  // started in turn.
  while (!greeted_.empty()) {
    const auto [socket, from] = greeted_.front();
    greeted_.pop_front();
    // A failed start is caught for each caller so the rest of the queue still starts and starting_
    // is reset afterwards.
    try {
      application_.StartSession(socket);
    } catch (const std::exception& e) {
      // Already shown; the session is gone and the daemon goes on.
      viewerLog.WriteLine(1, "Session from %s did not start: %s\n", from.c_str(), e.what());
    }
  }
  starting_ = false;
}

void Daemon::Command(int command) {
  // Any exception from a tray command is logged and dropped here, so a failed action leaves the
  // daemon running.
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
