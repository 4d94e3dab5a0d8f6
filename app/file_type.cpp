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

}  // namespace

void SetRegisteredProgramPath(const std::string& path) { programOverride = path; }

bool RegisterFileType() {
  const QString data = DataHome();
  const QByteArray mimeXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" +
      QByteArray(kOptionsFileMimeType) +
      "\">\n"
      "    <comment>VADovaded Config File</comment>\n"
      "    <glob pattern=\"*.qrd\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  const QString mimeFolder = data + "/mime";
  if (WriteWhole(mimeFolder + "/packages/halvora-config.xml", mimeXml))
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

  // The icon goes into the user's icon theme folder, where the entry finds it by name.
  const QString icons = data + "/icons/hicolor";
  if (WriteWhole(icons + "/scalable/apps/" + kProgramIconName + ".svg",
                 QByteArray::fromStdString(ProgramIconSvg())))
    RefreshDatabase("gtk-update-icon-cache", icons);

  const QString entry =
      QStringLiteral(
          "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=VADovaded Config File\n"
          "Comment=Connect with the settings of a Halvora options file\n"
          "Exec=%1 -config %f\n"
          "Icon=%3\n"
          "MimeType=%2;\n"
          "NoDisplay=true\n"
          "Terminal=false\n")
          .arg(QuoteForExec(program), QString(kOptionsFileMimeType), QString(kProgramIconName));
  const QString applications = data + "/applications";
  if (!WriteWhole(applications + "/halvora-config.desktop", entry.toUtf8())) return false;
  RefreshDatabase("update-desktop-database", applications);
  return true;
}
