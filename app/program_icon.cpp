/*
 * Sets the window icon for the whole application from an SVG built into the resources, and hands
 * out the same resource as text.
 */
#include "app/program_icon.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

namespace {

const char* const kResource = ":/halvora/halvora.svg";

}  // namespace

void InstallProgramIcon() {
  // Nothing is set without a QApplication instance.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QApplication::setWindowIcon(QIcon(kResource));
}

std::string ProgramIconSvg() {
  QFile file(kResource);
  // An unopenable resource gives an empty string.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
