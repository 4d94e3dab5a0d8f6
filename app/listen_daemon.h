#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;
class TrayIcon;
class VADovadedApp32;

// The daemon of listening mode: render nodes connect to its port and each connection becomes a
// session of its own (with its own window) through the application object; its tray icon
// offers new outgoing connections, the default options, the About box and the end of the
// program. It runs on the GUI thread through a socket notifier.
class Daemon : public QObject {
  Q_OBJECT
 public:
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
  void Command(int command);
  void ShowAbout();

  VADovadedApp32& application_;
  int socket_ = -1;
  int port_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  std::unique_ptr<TrayIcon> tray_;
};
