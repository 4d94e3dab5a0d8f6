#pragma once

#include <QPointer>
#include <memory>

#include "display/soft_cursor.h"
#include "platform/window_message.h"
#include "session/viewer_window.h"

class ClipboardBridge;
class PendingInvalidation;
class ViewerWidget;

// The session's side of the Qt viewer window. The session owns this object; the widget
// belongs to the GUI thread and outlives it briefly (it is deleted later). Calls marked "any
// thread" in ViewerWindow are queued to the widget when they come from another thread.
class QtViewerWindow : public ViewerWindow {
 public:
  explicit QtViewerWindow(ClientConnection& session);
  ~QtViewerWindow() override;

  platform::MessageTarget* Target() override { return target_.get(); }
  void SetTitle(const std::string& title) override;
  void FitWindowToScreen(bool centre) override;
  void ApplyFullScreenState() override;
  void InvalidateFramebufferRect(int left, int top, int right, int bottom) override;
  int ScreenBitsPerPixel() const override;
  void Bell() override;
  bool IsMinimised() const override;
  void Restore() override;

  SoftCursor* Cursor() { return cursor_.get(); }
  ViewerWidget* Widget() const { return widget_; }

 private:
  ClientConnection& session_;
  std::shared_ptr<PendingInvalidation> pending_;
  ViewerWidget* widget_;
  std::unique_ptr<platform::MessageTarget> target_;
  std::unique_ptr<SoftCursor> cursor_;
  std::unique_ptr<ClipboardBridge> clipboard_;
};

// Makes every new session create a Qt viewer window.
void InstallQtViewerWindowFactory();
