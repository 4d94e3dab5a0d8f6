/*
 * Shows a modeless please-wait dialog that is built only on Show, and optionally holds the busy
 * cursor for the object's whole lifetime. Text set before Show is kept and used when the window is
 * made; each visible change is followed by a paint pass without user input, since the caller keeps
 * the GUI thread busy.
 */
#include "platform/wait_dialog.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/work_area.h"

namespace platform {
namespace {

// Only a QApplication can host widgets; under a bare or GUI-only application the dialog and cursor
// calls are skipped.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Lets the window appear or repaint while the caller keeps the thread busy; user input waits
// for the event loop, so that nothing reaches a window behind the dialog meanwhile.
void Paint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

struct WaitDialog::Window {
  QPointer<QDialog> dialog;
  QPointer<QLabel> label;
};

WaitDialog::WaitDialog(const std::string& caption, const std::string& text, bool waitCursor)
    : caption_(caption), text_(text), waitCursor_(waitCursor && HaveWidgets()) {
  if (waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitDialog::~WaitDialog() {
  // The QPointer is null if the dialog was already deleted elsewhere, so it is never deleted
  // twice.
  if (window_ && window_->dialog) delete window_->dialog.data();
  if (waitCursor_) QApplication::restoreOverrideCursor();
}

void WaitDialog::Show() {
  // A second Show does nothing, so at most one dialog exists per object.
  if (!HaveWidgets() || window_) return;
  window_ = std::make_unique<Window>();
  auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  dialog->setObjectName("166");
  dialog->setModal(false);
  dialog->setWindowTitle(QString::fromStdString(caption_));
  auto* label = new QLabel(QString::fromStdString(text_), dialog);
  label->setObjectName("1065");
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumWidth(280);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 18, 24, 18);
  layout->addWidget(label);
  window_->dialog = dialog;
  window_->label = label;
  CenterOnWorkArea(dialog);
  Paint();
}

void WaitDialog::SetText(const std::string& text) {
  text_ = text;
  if (!window_ || !window_->label) return;
  window_->label->setText(QString::fromStdString(text_));
  Paint();
}

bool WaitDialog::Shown() const {
  return window_ && window_->dialog && window_->dialog->isVisible();
}

}  // namespace platform
