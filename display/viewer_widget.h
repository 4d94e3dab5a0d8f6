#pragma once

#include <QAbstractScrollArea>
#include <QRegion>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

#include "display/framebuffer_image.h"
#include "display/keyboard.h"
#include "display/pointer.h"
#include "display/window_geometry.h"

class ClientConnection;
class LossyBadge;
class SoftCursor;

// Framebuffer rectangles invalidated by the update thread, collected until the window thread
// takes them at the end of the update.
class PendingInvalidation {
 public:
  void Add(const IntRect& rect);
  QRegion Take();

 private:
  std::mutex mutex_;
  QRegion region_;
};

// The viewer window of one session: a top-level window showing the framebuffer, scaled by
// num/den, with scroll bars when it does not fit or full screen, and the target of all input.
// It lives on the GUI thread; the session reaches it through QtViewerWindow.
class ViewerWidget : public QAbstractScrollArea {
  Q_OBJECT
 public:
  ViewerWidget(ClientConnection& session, std::shared_ptr<PendingInvalidation> pending);
  ~ViewerWidget() override;

  // The session is going away: the window forgets it, hides and is deleted later.
  void Detach();
  void SetSoftCursor(SoftCursor* cursor) { cursor_ = cursor; }

  void FitWindowToScreen(bool centre);
  void ApplyFullScreenState();
  // Marks the window area showing a framebuffer rectangle for repainting (GUI thread).
  void InvalidateFramebufferArea(const IntRect& fb);
  // Moves the view; true when anything moved.
  bool ScrollView(int dx, int dy);
  bool IsMinimisedFlag() const { return minimised_; }

  const ScaleFactor& Scale() const { return scale_; }
  const ScrollState& Scroll() const { return scroll_; }
  bool FullScreenFlag() const { return fullScreen_; }
  // The "LOSSY" badge, shown while any pixel in view arrived through a lossy path.
  bool LossyBadgeShown() const;
  const WindowPlacement& Placement() const { return placement_; }

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  // Scrolling is driven by ScrollView, never by the scroll bars' values directly.
  void scrollContentsBy(int, int) override {}

 private:
  class Timer;

  void OnRegionUpdated();
  void EndSession();
  void PostCloseRequest();
  void HandleKey(QKeyEvent* e);
  void HandleMouse(QMouseEvent* e);
  void Pointer(PointerMessage message, int x, int y, int flags);
  void LoseFocus();
  void Relayout();
  void SyncScrollBars();
  void ScrollBarAction(Qt::Orientation orientation, int action);
  FrameMetrics CurrentFrame();
  void ApplyPlacement();
  void ChooseCursor(bool focused);
  // Shows or hides the badge for what is in view now.
  void UpdateLossyBadge();
  bool Running() const;
  IntPoint FramebufferSize() const;

  ClientConnection* session_;
  std::shared_ptr<PendingInvalidation> pending_;
  SoftCursor* cursor_ = nullptr;
  ScaleFactor scale_;
  ScrollState scroll_;
  WindowPlacement placement_;
  bool fullScreen_ = false;
  bool fullScreenOption_ = false;
  bool viewOnly_ = false;
  int delayMs_ = 0;
  int localCursor_ = 0;
  bool showLossy_ = true;
  LossyBadge* badge_ = nullptr;  // a child once made: Qt deletes it with the window
  FrameMetrics frame_;
  FramebufferImage image_;
  // Areas a paint request met during an update; painted when the update has finished.
  QRegion deferred_;
  std::atomic<bool> minimised_{false};
  bool relayouting_ = false;

  QtKeyMapper keys_;
  std::unique_ptr<Timer> emulationTimer_;
  std::unique_ptr<PointerInput> pointer_;
  IntPoint lastPointer_;
};
