#include "app/file_type.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/program_icon.h"
#include "core/log.h"

namespace {

std::string programOverride;

QString DataHome() {
  const QByteArray xdg = qgetenv("XDG_DATA_HOME");
  // XDG base directories must be absolute; a relative value counts as unset.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
    return QString::fromLocal8Bit(xdg);
  return QDir::homePath() + "/.local/share";
}

QString ProgramPath() {
  if (!programOverride.empty()) return QString::fromStdString(programOverride);
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo("/proc/self/exe").symLinkTarget();
}

bool WriteWhole(const QString& path, const QByteArray& content) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(content);
  return file.commit();
}

// The Exec key of a desktop entry: the program in double quotes with ", `, $ and \ escaped,
// then every backslash doubled once more because the value is itself an escaped string, and
// per cent signs doubled because they introduce field codes.
QString QuoteForExec(const QString& program) {
  QString quoted;
  for (QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted.replace("\\", "\\\\");
  quoted.replace("%", "%%");
  return '"' + quoted + '"';
}

void RefreshDatabase(const char* tool, const QString& folder) {
  // Desktops read the compiled caches; without the tool the files still take effect at the
  // next cache rebuild.
  const QString program = QStandardPaths::findExecutable(tool);
  if (program.isEmpty()) return;
  QProcess process;
  process.setProgram(program);
  process.setArguments({folder});
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  process.waitForFinished(10000);
}

// The freedesktop files are those a package installs (resources/), built into the program; for
// one user they differ only in the program the entries start, named by its path.
QByteArray Resource(const char* name) {
  QFile file(QStringLiteral(":/halvora/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ForProgram(QByteArray entry, const QString& program) {
  return entry.replace("\nExec=halvora ", "\nExec=" + QuoteForExec(program).toUtf8() + ' ');
}

}  // namespace

void SetRegisteredProgramPath(const std::string& path) { programOverride = path; }

bool RegisterFileType() {
  const QString data = DataHome();
  const QString mimeFolder = data + "/mime";
  if (WriteWhole(mimeFolder + "/packages/halvora.xml", Resource("halvora.xml")))
    RefreshDatabase("update-mime-database", mimeFolder);
  else
    viewerLog.WriteLine(0, "Failed to register .qrd extension\n");

  const QString program = ProgramPath();
  // A line break in the path would end the Exec line early and let the rest of the path be
  // read as further keys of the entry.
  if (program.isEmpty() || program.contains('\n') || program.contains('\r')) {
    viewerLog.WriteLine(0, "Error getting qrdviewer filename\n");
    return false;
  }
  viewerLog.WriteLine(2, "Viewer is %s\n", program.toLocal8Bit().constData());

  // The icon goes into the user's icon theme folder, where the entries find it by name.
  const QString icons = data + "/icons/hicolor";
  if (WriteWhole(icons + "/scalable/apps/" + kProgramIconName + ".svg",
                 QByteArray::fromStdString(ProgramIconSvg())))
    RefreshDatabase("gtk-update-icon-cache", icons);

  const QString applications = data + "/applications";
  for (const char* entry : {"halvora-config.desktop", "halvora.desktop"}) {
    if (!WriteWhole(applications + "/" + entry, ForProgram(Resource(entry), program))) return false;
  }
  RefreshDatabase("update-desktop-database", applications);
  return true;
}
