#include "display/viewer_window_qt.h"

#include <QApplication>
#include <QScreen>
#include <QThread>

#include "platform/qt_message_target.h"
#include "platform/sound.h"

#include "display/clipboard.h"
#include "display/snapshot.h"
#include "display/viewer_widget.h"
#include "session/client_connection.h"

namespace {

bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Runs f on the widget's thread: at once there, queued from elsewhere (the update thread
// never waits for the window, which may be joining it).
template <typename F>
void OnWidget(ViewerWidget* widget, F f) {
  if (!widget) return;
  if (OnGuiThread()) {
    f(widget);
  } else {
    QMetaObject::invokeMethod(
        widget, [widget, f] { f(widget); }, Qt::QueuedConnection);
  }
}

QString TitleText(const std::string& title) {
  const QByteArray bytes = QByteArray::fromStdString(title);
  const QString utf8 = QString::fromUtf8(bytes);
  // Desktop names of older servers are Latin-1; those are not valid UTF-8.
  return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

}  // namespace

QtViewerWindow::QtViewerWindow(ClientConnection& session)
    : session_(session), pending_(std::make_shared<PendingInvalidation>()) {
  widget_ = new ViewerWidget(session, pending_);
  target_ = std::make_unique<platform::QtMessageTarget>(widget_);
  cursor_ = std::make_unique<SoftCursor>(session.GetFramebuffer(), session.CursorLock(),
                                         session.BitmapLock(),
                                         [this](int left, int top, int right, int bottom) {
                                           InvalidateFramebufferRect(left, top, right, bottom);
                                         });
  widget_->SetSoftCursor(cursor_.get());
  ViewerWidget* widget = widget_;
  clipboard_ = std::make_unique<ClipboardBridge>(
      session.Options().disableClipboard, session.ClipboardLock(),
      [&session](const std::string& text) {
        session.SendClientCutText(text.data(), static_cast<int>(text.size()));
      },
      [widget] {
        QCoreApplication::postEvent(
            widget, new platform::PlatformMessageEvent({platform::kCloseRequest, 0, 0}));
      });
  session.SetSoftCursorHooks(cursor_.get());
  session.SetClipboardSink(clipboard_.get());
}

QtViewerWindow::~QtViewerWindow() {
  // The update thread has ended by now (the session is being deleted after its join, or it
  // never started), so the framebuffer is still and nothing posts to the widget any more.
  session_.SetSoftCursorHooks(nullptr);
  session_.SetClipboardSink(nullptr);
  const std::string& snapshot = session_.Options().snapshotFile;
  if (!snapshot.empty()) WriteCapture(session_, snapshot);
  clipboard_.reset();
  widget_->Detach();
}

void QtViewerWindow::SetTitle(const std::string& title) {
  const QString text = TitleText(title);
  OnWidget(widget_, [text](ViewerWidget* w) { w->setWindowTitle(text); });
}

void QtViewerWindow::FitWindowToScreen(bool centre) {
  OnWidget(widget_, [centre](ViewerWidget* w) { w->FitWindowToScreen(centre); });
}

void QtViewerWindow::ApplyFullScreenState() {
  OnWidget(widget_, [](ViewerWidget* w) { w->ApplyFullScreenState(); });
}

void QtViewerWindow::InvalidateFramebufferRect(int left, int top, int right, int bottom) {
  const IntRect rect{left, top, right - left, bottom - top};
  if (rect.Empty()) return;
  if (OnGuiThread()) {
    widget_->InvalidateFramebufferArea(rect);
  } else {
    // Painted when the update's region-updated message arrives.
    pending_->Add(rect);
  }
}

int QtViewerWindow::ScreenBitsPerPixel() const {
  const QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->depth() : 32;
}

void QtViewerWindow::Bell() { platform::PlayBell(); }

bool QtViewerWindow::IsMinimised() const { return widget_->IsMinimisedFlag(); }

void QtViewerWindow::Restore() {
  OnWidget(widget_, [](ViewerWidget* w) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
  });
}

void InstallQtViewerWindowFactory() {
  SetViewerWindowFactory([](ClientConnection& session) -> std::unique_ptr<ViewerWindow> {
    return std::make_unique<QtViewerWindow>(session);
  });
}
