#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;
class QWidget;

// The flasher of listening mode: whatever connects to its port may send a short text (at most
// 250 bytes); the screen then flashes with four black bands, the text in the top band, for a
// second. All of it runs on the GUI thread without ever waiting there: the listening socket
// and each connection are watched by socket notifiers, and a peer that sends nothing is given
// up after two seconds.
class Flasher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxText = 250;
  static constexpr int kReceiveLimitMs = 2000;
  static constexpr int kFlashMs = 1000;

  // Listens on the port (0: any free port) of every address or only the loopback; raises
  // WarningException with the step that failed.
  Flasher(int port, bool loopbackOnly);
  ~Flasher() override;
  Flasher(const Flasher&) = delete;
  Flasher& operator=(const Flasher&) = delete;

  int Port() const { return port_; }
  // The flash windows on screen now (one per screen while a flash lasts).
  std::vector<QWidget*> Overlays() const;

 signals:
  // A flash has been put on the screens (text empty when none came).
  void Flashed(const QString& text);

 private:
  void Accept();
  void Finish(int connection);
  void Flash(const std::string& text);

  int socket_ = -1;
  int port_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  QFont font_;
  std::vector<QPointer<QWidget>> overlays_;
};
