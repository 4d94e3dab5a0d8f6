/*
 * Finds and loads the user-interface texts of one language from a list of absolute folders,
 * falling back from the full identifier to its primary part. LanguageFolders builds that list and
 * drops duplicates and relative paths. LoadLanguageResources logs the list and tries the full file
 * name, then the masked one, each through LoadFrom, which lets the first folder that holds the
 * file decide.
 */
#include "app/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/strings.h"

namespace {

constexpr uint16_t kPrimaryLanguageMask = 0x3FF;

void LogFailure(const std::string& name, int code) {
  viewerLog.WriteLine(0, "Failed to load: %s", name.c_str());
  viewerLog.WriteLine(0, "Error %d: %s\n", code, std::strerror(code));
}

// Tries the folders in order; the first folder that has the file decides.
bool LoadFrom(const std::vector<std::string>& folders, const std::string& name) {
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    if (!QFileInfo::exists(QString::fromStdString(path))) continue;
    // A file that exists but fails to load ends the search with errno in the log; later folders
    // are not tried for that name.
    if (LoadLanguageFile(path)) {
      viewerLog.WriteLine(0, "Loaded: %s", path.c_str());
      return true;
    }
    LogFailure(path, errno);
    return false;
  }
  LogFailure(name, ENOENT);
  return false;
}

}  // namespace

std::vector<std::string> LanguageFolders() {
  QStringList candidates;
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    candidates << data + "/halvora";
  // Without an application object the program's folder is unknown, so only the data locations are
  // searched.
  if (QCoreApplication::instance()) {
    const QString program = QCoreApplication::applicationDirPath();
    candidates << program + "/../share/halvora" << program;
  }
  std::vector<std::string> folders;
  QStringList seen;
  for (const QString& c : candidates) {
    const QString clean = QDir::cleanPath(c);
    // Cleaning first makes "<prefix>/bin/../share/halvora" equal to a data location of the same
    // prefix, so it is searched once; relative results are dropped so nothing resolves against the
    // current folder.
    if (!QDir::isAbsolutePath(clean) || seen.contains(clean)) continue;
    seen << clean;
    folders.push_back(clean.toStdString());
  }
  return folders;
}

std::string LanguageFileName(uint16_t languageId) {
  return "lang_" + std::to_string(languageId) + ".lng";
}

bool LoadLanguageResources(uint16_t languageId, const std::vector<std::string>& folders) {
  std::string list;
  for (const std::string& f : folders) list += (list.empty() ? "" : ":") + f;
  viewerLog.WriteLine(0, "Language folders: %s\n", list.c_str());
  if (LoadFrom(folders, LanguageFileName(languageId))) return true;
  // For example 2057 (0x809) masks to 9; when the mask changes nothing, as for 9 itself, the same
  // file is not tried a second time.
  const auto primary = static_cast<uint16_t>(languageId & kPrimaryLanguageMask);
  return primary != languageId && LoadFrom(folders, LanguageFileName(primary));
}
