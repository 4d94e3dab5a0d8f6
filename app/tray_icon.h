#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "platform/tray_starts.h"

class QAction;
class QMenu;
class QTimer;

// The listening daemon's icon in the desktop's system tray with its menu: "New connection"
// (also a double click on the icon), "Default connection options...", "About VADovaded..." and
// "Close listening daemon". Menu entries carry their command numbers as object names. Every
// 15 seconds the icon is checked and put back when the tray has come back (a restarted tray
// forgets its icons), also when it went and came back between two checks; a desktop without a
// tray gets no icon, which the log says once. Tests shorten the check's interval through
// HALVORA_TRAY_CHECK_MS.
class TrayIcon : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCheckIntervalMs = 15000;
  enum Command { kNewConnection = 40006, kDefaultOptions = 1012, kAbout = 109, kClose = 40001 };

  explicit TrayIcon(std::function<void(Command)> onCommand);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  QMenu* Menu() const { return menu_.get(); }
  QAction* Action(Command command) const;
  QSystemTrayIcon& Icon() { return icon_; }
  // What the timer does: the icon is (re)installed when a tray is there and the icon is not
  // known to be in it: not installed, or installed before the tray's latest start.
  void Check();

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);
  void Install();

  std::function<void(Command)> onCommand_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
  QTimer* timer_;
  platform::TrayStarts trayStarts_;
  int installedAtStart_ = 0;  // the count of tray starts when the icon went in
  bool installed_ = false;
  bool saidNoTray_ = false;
};
