/*
 * Shows a message box and returns the chosen button, or answers it without a user. ShowMessageBox
 * first records the severity of report-only boxes, then hands the box to an installed handler if
 * there is one. Otherwise, without a display, it writes the caption and text to standard error and
 * picks an answer from the environment. Off the GUI thread it queues an Ok-only box to the GUI
 * thread; on the GUI thread it runs a modal QMessageBox. WorstMessageShown and
 * AnyWarningOrErrorShown read the recorded severity.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::mutex handlerMutex;
// The handler is called while handlerMutex is held, so a handler that installs a handler or shows
// a box through ShowMessageBox would wait on the same lock forever.
MessageBoxHandler handler;
// Starts at Information and only ever rises. Remember feeds it nothing but Warning or Error, so
// Question is never stored here.
std::atomic<int> worst{static_cast<int>(MessageKind::Information)};
std::atomic<bool> anyWarning{false};

// Only boxes that report something count; a question the user answers is no failure.
void Remember(MessageKind kind, MessageButtons buttons) {
  // Boxes with Cancel, Yes or No buttons are treated as questions and never counted.
  if (buttons != MessageButtons::Ok) return;
  if (kind == MessageKind::Warning || kind == MessageKind::Error) {
    anyWarning = true;
    int current = worst.load();
    // compare_exchange_weak reloads current when another thread got in first. Example: worst is
    // Warning and kind is Error, so the swap is tried; if another thread stored Error meanwhile,
    // current becomes Error and the loop stops.
    while (static_cast<int>(kind) > current &&
           !worst.compare_exchange_weak(current, static_cast<int>(kind))) {
    }
  }
}

void WriteToStderr(const std::string& caption, const std::string& text) {
  // A newline is added only when the text lacks one; empty text still ends the line.
  const std::string line =
      caption + ": " + text + (text.empty() || text.back() != '\n' ? "\n" : "");
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // Partial writes continue from off. A failed or zero-byte write gives up without reporting.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

// Without a display a box is answered with its default button, or with the button that
// HALVORA_HEADLESS_ANSWER names (ok, cancel, yes, no) when the box has it, so that scripts and
// tests can take either branch of a question.
MessageResult HeadlessAnswer(MessageButtons buttons, MessageResult defaultButton) {
  // toLower lets "YES" and "yes" match alike. An unset variable matches no row.
  const QByteArray wanted = qgetenv("HALVORA_HEADLESS_ANSWER").toLower();
  // offered ties each name to the box's buttons. Example: a YesNo box with the answer "cancel"
  // matches nothing and returns defaultButton.
  const struct {
    const char* name;
    MessageResult result;
    bool offered;
  } answers[] = {
      {"ok", MessageResult::Ok, buttons != MessageButtons::YesNo},
      {"cancel", MessageResult::Cancel, buttons == MessageButtons::OkCancel},
      {"yes", MessageResult::Yes, buttons == MessageButtons::YesNo},
      {"no", MessageResult::No, buttons == MessageButtons::YesNo},
  };
  for (const auto& a : answers)
    if (wanted == a.name && a.offered) return a.result;
  return defaultButton;
}

QMessageBox::Icon IconFor(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Question:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

MessageResult ShowQtBox(MessageKind kind, const std::string& caption, const std::string& text,
                        MessageButtons buttons, MessageResult defaultButton) {
  QMessageBox box(IconFor(kind), QString::fromStdString(caption), QString::fromStdString(text));
  switch (buttons) {
    case MessageButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MessageButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  const auto toQt = [](MessageResult r) {
    switch (r) {
      case MessageResult::Cancel:
        return QMessageBox::Cancel;
      case MessageResult::Yes:
        return QMessageBox::Yes;
      case MessageResult::No:
        return QMessageBox::No;
      default:
        return QMessageBox::Ok;
    }
  };
  box.setDefaultButton(toQt(defaultButton));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return MessageResult::Cancel;
    case QMessageBox::Yes:
      return MessageResult::Yes;
    case QMessageBox::No:
      return MessageResult::No;
    default:
      return MessageResult::Ok;
  }
}

}  // namespace

bool IsHeadless() {
  // With no application object, or only a QCoreApplication, the program counts as headless. So
  // when this returns false, QCoreApplication::instance() is a QApplication.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  return QGuiApplication::platformName() == "offscreen" ||
         QGuiApplication::platformName() == "minimal";
}

MessageResult ShowMessageBox(MessageKind kind, const std::string& caption, const std::string& text,
                             MessageButtons buttons, MessageResult defaultButton) {
  // The box is recorded before the handler or the headless path runs, so tests and scripts still
  // affect the exit status.
  Remember(kind, buttons);
  {
    std::lock_guard lock(handlerMutex);
    if (handler) return handler(kind, caption, text, buttons, defaultButton);
  }
  if (IsHeadless()) {
    WriteToStderr(caption, text);
    return HeadlessAnswer(buttons, defaultButton);
  }
  QCoreApplication* app = QCoreApplication::instance();
  // The queued box shows only Ok and its answer is discarded. The caller gets defaultButton at
  // once. The lambda captures caption and text by value, so they outlive this call.
  if (QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app, [=] { ShowQtBox(kind, caption, text, MessageButtons::Ok, MessageResult::Ok); },
        Qt::QueuedConnection);
    return defaultButton;
  }
  return ShowQtBox(kind, caption, text, buttons, defaultButton);
}

// An empty function makes the handler test in ShowMessageBox fail, which restores the normal path.
void SetMessageBoxHandler(MessageBoxHandler h) {
  std::lock_guard lock(handlerMutex);
  handler = std::move(h);
}

MessageKind WorstMessageShown() { return static_cast<MessageKind>(worst.load()); }
bool AnyWarningOrErrorShown() { return anyWarning.load(); }

}  // namespace platform
