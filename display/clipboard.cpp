#include "display/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/exceptions.h"
#include "core/log.h"

std::string ClipboardTextToServer(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    if (c == QLatin1Char('\r')) continue;
    // Characters beyond Latin-1 have no 8-bit form.
    out.push_back(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
  }
  return out;
}

QString ServerTextToClipboard(const std::string& text) {
  const size_t end = text.find('\0');
  const std::string cut = end == std::string::npos ? text : text.substr(0, end);
  return QString::fromLatin1(cut.data(), static_cast<qsizetype>(cut.size()));
}

namespace {

// The session whose server text is on the clipboard. Only the GUI thread touches it.
const ClipboardBridge* clipboardOwner = nullptr;

}  // namespace

ClipboardBridge::ClipboardBridge(bool disabled, omni_mutex& clipboardLock, Sender send,
                                 Failure fail, QObject* parent)
    : QObject(parent),
      disabled_(disabled),
      clipboardLock_(clipboardLock),
      send_(std::move(send)),
      fail_(std::move(fail)) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    connect(clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::ClipboardChanged);
  }
  ClipboardChanged();
}

ClipboardBridge::~ClipboardBridge() {
  if (clipboardOwner == this) clipboardOwner = nullptr;
}

void ClipboardBridge::ClipboardChanged() {
  viewerLog.WriteLine(2, "Clipboard changed\n");
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (settingText_ || (clipboardOwner == this && clipboard && clipboard->ownsClipboard())) {
    viewerLog.WriteLine(2, "We changed it - ignore!\n");
    return;
  }
  if (!initialNotificationSeen_) {
    viewerLog.WriteLine(2, "Don't send initial clipboard!\n");
    initialNotificationSeen_ = true;
    return;
  }
  if (disabled_ || !clipboard) return;
  std::string text;
  {
    omni_mutex_lock lock(clipboardLock_);
    const QString local = clipboard->text(QClipboard::Clipboard);
    if (local.isEmpty()) return;  // an empty or non-text clipboard is not sent
    text = ClipboardTextToServer(local);
  }
  try {
    send_(text);
  } catch (const Exception& e) {
    viewerLog.WriteLine(0, "Exception while sending clipboard text : %s\n", e.what());
    if (fail_) fail_();
  }
}

void ClipboardBridge::ServerCutText(const std::string& text) {
  if (disabled_) return;
  const QString converted = ServerTextToClipboard(text);
  // The clipboard belongs to the GUI thread; the text goes there by a queued call, which is
  // dropped if the session's window has gone meanwhile.
  QMetaObject::invokeMethod(
      this, [this, converted] { PutServerText(converted); }, Qt::QueuedConnection);
}

void ClipboardBridge::PutServerText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  omni_mutex_lock lock(clipboardLock_);
  clipboardOwner = this;
  settingText_ = true;
  clipboard->setText(text, QClipboard::Clipboard);
  settingText_ = false;
}
