#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "app/caller_wait.h"

class QSocketNotifier;
class TrayIcon;
class VADovadedApp32;

// The daemon of listening mode: render nodes connect to its port and each connection becomes a
// session of its own (with its own window) through the application object; its tray icon
// offers new outgoing connections, the default options, the About box and the end of the
// program. It runs on the GUI thread through socket notifiers. A session's start reads the
// server's first words on that thread, so a caller becomes a session only once it has said
// them (a render server speaks first: its 12-byte protocol version); one that stays silent for
// kGreetingLimitMs, or hangs up, is closed and the daemon goes on.
class Daemon : public QObject {
  Q_OBJECT
 public:
  static constexpr int kGreetingBytes = 12;
  static constexpr int kGreetingLimitMs = 5000;

  // Listens on the port (0: any free port) of every address or only the loopback; raises
  // WarningException with the step that failed.
  Daemon(VADovadedApp32& application, int port, bool loopbackOnly);
  ~Daemon() override;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  int Port() const { return port_; }
  TrayIcon& Tray() { return *tray_; }

 private:
  void Accept();
  void Greeted(int connection, const std::string& peer, CallerWait::Outcome outcome);
  void Command(int command);
  void ShowAbout();

  VADovadedApp32& application_;
  int socket_ = -1;
  int port_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  // Callers that have spoken and wait for the start under way to end (it runs dialogs and
  // their event loops, in which more callers may speak); starts never nest.
  std::deque<std::pair<int, std::string>> greeted_;
  bool starting_ = false;
  std::unique_ptr<TrayIcon> tray_;
};
