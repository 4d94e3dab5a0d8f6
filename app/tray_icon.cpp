/*
 * Builds the tray menu, passes each chosen entry to the callback as its Command, and keeps the
 * icon in the tray with a repeating timer. Install shows the icon and records the tray's start
 * count at that moment; Check reinstalls when a tray is there but the icon is not installed, not
 * visible, or the tray has started again since. A single click opens the menu and a double click
 * sends kNewConnection.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <cstdlib>

#include "core/log.h"
#include "core/strings.h"

namespace {

int CheckIntervalMs() {
  const char* v = std::getenv("HALVORA_TRAY_CHECK_MS");
  // Unset, zero, negative or non-numeric values (atoi gives 0) fall back to 15000 ms; "500" gives
  // 500 ms.
  const int ms = v ? std::atoi(v) : 0;
  return ms > 0 ? ms : TrayIcon::kCheckIntervalMs;
}

}  // namespace

TrayIcon::TrayIcon(std::function<void(Command)> onCommand)
    : onCommand_(std::move(onCommand)), menu_(std::make_unique<QMenu>()), timer_(new QTimer(this)) {
  const std::pair<Command, std::string> entries[] = {
      {kNewConnection, "New connection"},
      {kDefaultOptions, "Default connection options..."},
      {kAbout, LoadString(IDS_ABOUT_DAEMON)},
      {kClose, "Close listening daemon"},
  };
  for (const auto& [command, text] : entries) {
    if (command == kClose) menu_->addSeparator();
    QAction* action = menu_->addAction(QString::fromStdString(text));
    // The command number as object name is what Action looks up.
    action->setObjectName(QString::number(command));
    // The command is captured by value, so each action reports its own entry.
    connect(action, &QAction::triggered, this, [this, c = command] { onCommand_(c); });
  }
  menu_->setDefaultAction(Action(kNewConnection));
  icon_.setIcon(QApplication::windowIcon());
  icon_.setToolTip(QString::fromStdString(LoadString(IDS_TRAY_TIP)));
  icon_.setContextMenu(menu_.get());
  connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::Activated);
  // Install runs before the timer starts, so the first check compares against a recorded start
  // count.
  Install();
  connect(timer_, &QTimer::timeout, this, &TrayIcon::Check);
  timer_->start(CheckIntervalMs());
}

TrayIcon::~TrayIcon() {
  timer_->stop();
  viewerLog.WriteLine(4, "Deleting tray icon\n");
  icon_.hide();
}

QAction* TrayIcon::Action(Command command) const {
  return menu_->findChild<QAction*>(QString::number(command));
}

void TrayIcon::Install() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    installed_ = false;
    // saidNoTray_ stays set, so the message is written once for the life of this object.
    if (!saidNoTray_)
      viewerLog.WriteLine(1, "No system tray on this desktop - listening without a tray icon\n");
    saidNoTray_ = true;
    return;
  }
  viewerLog.WriteLine(4, "Adding tray icon\n");
  // Hiding first makes the icon register anew with a tray that has forgotten it.
  icon_.hide();
  icon_.show();
  installed_ = true;
  installedAtStart_ = trayStarts_.Count();
}

void TrayIcon::Check() {
  viewerLog.WriteLine(8, "Checking tray icon\n");
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // The tray is gone (restarting, or there never was one): the icon goes back in when it
    // returns.
    installed_ = false;
    return;
  }
  // Installed at start count 2 and the tray restarted since: the count is 3, not 2, so the icon is
  // reinstalled even if it reports itself visible.
  if (installed_ && icon_.isVisible() && trayStarts_.Count() == installedAtStart_) return;
  viewerLog.WriteLine(4, "Tray icon not there - reinstalling\n");
  Install();
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      // The context menu opens by itself on a right click; a left click opens it too.
      menu_->popup(QCursor::pos());
      break;
    case QSystemTrayIcon::DoubleClick:
      onCommand_(kNewConnection);
      break;
    default:
      break;
  }
}
