#include "platform/registry.h"

#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

#include "platform/private_file.h"

namespace platform {
namespace {

// QSettings objects on one file are not safe against each other across threads; the
// registry is touched rarely, so one lock around every access is enough.
std::mutex registryMutex;

QString GroupOf(const std::string& key) {
  QString group = QString::fromStdString(key);
  group.replace('\\', '/');
  return group;
}

// The store names users, clusters and hosts: its folder is 0700 and the file 0600. The file is
// made here, before QSettings writes it, because QSettings rewrites the store through a new
// file that takes the mode of the one it replaces, or the umask's mode when there is none. Our
// own folder in the configuration location is narrowed too; a folder named by
// HALVORA_CONFIG_DIR that exists already keeps the mode its owner gave it.
void PrepareStoreFile(const std::string& path) {
  const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
  platform::MakePrivateFolder(folder.toStdString(), qgetenv("HALVORA_CONFIG_DIR").isEmpty());
  const int fd = OpenPrivateFile(path, 0);
  if (fd >= 0) ::close(fd);
}

QSettings& Store() {
  static QSettings* settings = nullptr;
  static std::string openedPath;
  const std::string path = Registry::StorePath();
  if (!settings || openedPath != path) {
    delete settings;
    PrepareStoreFile(path);
    settings = new QSettings(QString::fromStdString(path), QSettings::IniFormat);
    openedPath = path;
  }
  return *settings;
}

// Writes the changes out. The file is prepared again first, because a store removed while the
// program runs would otherwise be made anew readable by all.
bool Sync() {
  QSettings& store = Store();
  PrepareStoreFile(Registry::StorePath());
  store.sync();
  return store.status() == QSettings::NoError;
}

QString ValueKey(const std::string& key, const std::string& name) {
  return GroupOf(key) + '/' + QString::fromStdString(name);
}

// Writes a value through to the file. Each write rewrites the whole store, so a value that is
// already there as it stands (the recent lists rewrite their index on every use) is left
// alone.
bool SetValue(const QString& valueKey, const QVariant& value) {
  QSettings& store = Store();
  // What another instance wrote meanwhile is read first (a look at the file when it has not
  // changed), so that the comparison is with the file, not with an old copy.
  store.sync();
  const QVariant stored = store.value(valueKey);
  if (stored.isValid() && stored.toString() == value.toString() &&
      store.status() == QSettings::NoError)
    return true;
  store.setValue(valueKey, value);
  return Sync();
}

}  // namespace

std::string Registry::StorePath() {
  const QByteArray dir = qgetenv("HALVORA_CONFIG_DIR");
  QString base =
      dir.isEmpty()
          ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Halvora"
          : QString::fromLocal8Bit(dir);
  return (base + "/registry.ini").toStdString();
}

std::optional<std::string> Registry::ReadString(const std::string& key, const std::string& name) {
  std::lock_guard lock(registryMutex);
  const QVariant v = Store().value(ValueKey(key, name));
  if (!v.isValid()) return std::nullopt;
  return v.toString().toStdString();
}

bool Registry::WriteString(const std::string& key, const std::string& name,
                           const std::string& value) {
  std::lock_guard lock(registryMutex);
  return SetValue(ValueKey(key, name), QString::fromStdString(value));
}

std::optional<uint32_t> Registry::ReadDword(const std::string& key, const std::string& name) {
  std::lock_guard lock(registryMutex);
  const QVariant v = Store().value(ValueKey(key, name));
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const uint32_t n = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

bool Registry::WriteDword(const std::string& key, const std::string& name, uint32_t value) {
  std::lock_guard lock(registryMutex);
  return SetValue(ValueKey(key, name), value);
}

bool Registry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(registryMutex);
  const QString k = ValueKey(key, name);
  if (!Store().contains(k)) return false;
  Store().remove(k);
  Sync();
  return true;
}

std::vector<std::string> Registry::ValueNames(const std::string& key) {
  std::lock_guard lock(registryMutex);
  QSettings& s = Store();
  s.beginGroup(GroupOf(key));
  const QStringList names = s.childKeys();
  s.endGroup();
  std::vector<std::string> out;
  for (const QString& n : names) out.push_back(n.toStdString());
  return out;
}

bool Registry::DeleteKey(const std::string& key) {
  std::lock_guard lock(registryMutex);
  Store().remove(GroupOf(key));
  Sync();
  return true;
}

}  // namespace platform
