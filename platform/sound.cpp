/*
 * Registers the bell event in the Registry under registry-style keys and plays it. ChosenBellSound
 * reads the event's ".current" value, and Ring plays that file through an external player or falls
 * back to QApplication::beep. PlayBell moves Ring onto the GUI thread when needed.
 */
#include "platform/sound.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/registry.h"

namespace platform {
namespace {

std::string EventKey() { return std::string(kBellApplicationKey) + "\\" + kBellEvent; }

void SetDefaultValue(const std::string& key, const std::string& value) {
  Registry::WriteString(key, kDefaultValueName, value);
}

// Only a value that cannot be read counts as missing; a stored empty string is kept.
void SetDefaultValueIfMissing(const std::string& key, const std::string& value) {
  if (!Registry::ReadString(key, kDefaultValueName)) SetDefaultValue(key, value);
}

// Players that take a sound file as their only argument, the desktop's own first.
QString SoundPlayer() {
  // The first name found on the executable search path wins, in this order.
  for (const char* name : {"canberra-gtk-play", "paplay", "pw-play", "aplay"}) {
    const QString path = QStandardPaths::findExecutable(name);
    if (!path.isEmpty()) return path;
  }
  return {};
}

void Ring() {
  const std::string file = ChosenBellSound();
  if (!file.empty()) {
    const QString player = SoundPlayer();
    QStringList arguments;
    // canberra-gtk-play takes the file after -f; the other players take it as a bare argument.
    if (player.endsWith("canberra-gtk-play")) arguments << "-f";
    arguments << QString::fromStdString(file);
    // The player is not waited for. A missing player or a failed start falls through to the beep.
    if (!player.isEmpty() && QProcess::startDetached(player, arguments)) return;
  }
  QApplication::beep();
}

}  // namespace

void RegisterBellSound() {
  SetDefaultValue(std::string("AppEvents\\EventLabels\\") + kBellEvent, "Bell");
  SetDefaultValue(EventKey(), "Bell");
  SetDefaultValueIfMissing(EventKey() + "\\.current", "ding.wav");
  SetDefaultValueIfMissing(EventKey() + "\\.default", "ding.wav");
}

std::string ChosenBellSound() {
  const auto chosen = Registry::ReadString(EventKey() + "\\.current", kDefaultValueName);
  if (!chosen || chosen->empty()) return {};
  // Only a file the user named with its full path: a bare name such as the registered
  // "ding.wav" belongs to no sound theme here.
  const QFileInfo info(QString::fromStdString(*chosen));
  return info.isAbsolute() && info.isFile() && info.isReadable() ? *chosen : std::string();
}

void PlayBell() {
  QCoreApplication* app = QCoreApplication::instance();
  // Without a QApplication nothing sounds, from any thread.
  if (!qobject_cast<QApplication*>(app)) return;
  if (QThread::currentThread() == app->thread())
    Ring();
  else
    QMetaObject::invokeMethod(
        app, [] { Ring(); }, Qt::QueuedConnection);
}

void PlayNotificationSound() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

}  // namespace platform
