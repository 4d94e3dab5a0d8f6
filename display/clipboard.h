#pragma once

#include <omnithread.h>

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "session/display_hooks.h"

class ClientConnection;
class QClipboard;

// Clipboard transfer of plain 8-bit text between the local desktop and the server.
//
// Line ends travel as a single line feed. Qt's clipboard text uses line feeds too (Qt itself
// turns them into the desktop's own line ends where that desktop wants carriage returns), so
// the client's conversions are: carriage returns removed from local text, server text cut at
// its first NUL, and both directions in Latin-1.

// Local clipboard text as it goes to the server.
std::string ClipboardTextToServer(const QString& text);
// Server cut text as it goes on the local clipboard.
QString ServerTextToClipboard(const std::string& text);

// One session's part in the clipboard: it follows local changes and sends them as
// ClientCutText, and puts server cut text on the local clipboard. Lives on the GUI thread;
// ServerCutText may be called from the update thread.
class ClipboardBridge : public QObject, public ClipboardSink {
  Q_OBJECT
 public:
  using Sender = std::function<void(const std::string& text)>;
  // Called when sending failed and the session must end.
  using Failure = std::function<void()>;

  // Joins the clipboard: the notification that joining would bring is taken as the initial
  // one and not forwarded, so whatever was copied before the session is never sent.
  ClipboardBridge(bool disabled, omni_mutex& clipboardLock, Sender send, Failure fail,
                  QObject* parent = nullptr);
  ~ClipboardBridge() override;

  void ServerCutText(const std::string& text) override;

  // The local clipboard changed (connected to QClipboard::dataChanged).
  void ClipboardChanged();

 private:
  void PutServerText(const QString& text);

  bool disabled_;
  omni_mutex& clipboardLock_;
  Sender send_;
  Failure fail_;
  bool initialNotificationSeen_ = false;
  // Set while this session puts server text on the clipboard; the change it causes is ours.
  bool settingText_ = false;
};
