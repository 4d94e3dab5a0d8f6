/*
 * Shows a session's framebuffer in a Qt scroll-area window, sends its keyboard and pointer input
 * to the session, and manages window size, full screen, scrolling and dormant mode while
 * minimised. Framebuffer rectangles are gathered in a PendingInvalidation under a mutex; when a
 * region-updated platform message arrives, OnRegionUpdated maps them to window coordinates,
 * repaints them and only then requests the next update. Paints that arrive during an update are
 * deferred, and painting reads the framebuffer under the session's bitmap lock. Errors from
 * session calls are shown and then a close is posted, and closing destroys the session, whose
 * window object later calls Detach so that every handler becomes a no-op.
 */
#include "display/viewer_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>

#include "core/exceptions.h"
#include "core/log.h"
#include "display/fidelity_overlay.h"
#include "display/framebuffer_painter.h"
#include "display/soft_cursor.h"
#include "platform/message_box.h"
#include "platform/qt_message_target.h"
#include "session/client_connection.h"

// Unions the rectangle into the pending region under the mutex, so overlapping or repeated
// rectangles collapse into one area and an empty rectangle adds nothing.
void PendingInvalidation::Add(const IntRect& rect) {
  std::lock_guard lock(mutex_);
  region_ += QRect(rect.x, rect.y, rect.width, rect.height);
}

// Swaps the gathered region for an empty one while holding the lock, so each added rectangle is
// returned by exactly one Take and the lock is held only for the swap, not for the repaint that
// follows.
QRegion PendingInvalidation::Take() {
  std::lock_guard lock(mutex_);
  QRegion r;
  r.swap(region_);
  return r;
}

// The three-button emulation's time-out as a Qt single-shot timer.
class ViewerWidget::Timer : public EmulationTimer {
 public:
  // Giving owner as the connection's context runs the slot on the owner's thread and drops the
  // connection along with the owner.
  explicit Timer(ViewerWidget* owner) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, owner, [owner] {
      try {
        owner->pointer_->TimerFired();
      } catch (const Exception& e) {
        e.Show();
        owner->PostCloseRequest();
      }
    });
  }
  bool Start(int milliseconds) override {
    // A negative time-out becomes 0, which fires on the next event loop pass; the result says
    // whether the timer really runs.
    timer_.start(std::max(milliseconds, 0));
    return timer_.isActive();
  }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

namespace {

// Message numbers of the pointer messages, for the log.
constexpr int kMouseMove = 0x200, kLeftDown = 0x201, kLeftUp = 0x202, kRightDown = 0x204;
constexpr int kRightUp = 0x205, kMiddleDown = 0x207, kMiddleUp = 0x208, kMouseWheel = 0x20A;

// Any value outside the listed messages logs as 0.
int MessageNumber(PointerMessage m) {
  switch (m) {
    case PointerMessage::Move:
      return kMouseMove;
    case PointerMessage::LeftDown:
      return kLeftDown;
    case PointerMessage::LeftUp:
      return kLeftUp;
    case PointerMessage::RightDown:
      return kRightDown;
    case PointerMessage::RightUp:
      return kRightUp;
    case PointerMessage::MiddleDown:
      return kMiddleDown;
    case PointerMessage::MiddleUp:
      return kMiddleUp;
    case PointerMessage::Wheel:
      return kMouseWheel;
  }
  return 0;
}

// Only left, right and middle buttons map to flags; any other held button is dropped.
int ButtonFlags(Qt::MouseButtons buttons) {
  int flags = 0;
  if (buttons & Qt::LeftButton) flags |= kButtonLeft;
  if (buttons & Qt::RightButton) flags |= kButtonRight;
  if (buttons & Qt::MiddleButton) flags |= kButtonMiddle;
  return flags;
}

// Scaling turned off or a non-positive term gives the default ScaleFactor, so scaleNum 3 with
// scaleDen 0 scales exactly as if scaling were off.
ScaleFactor ScaleFromOptions(const QRDOptions& o) {
  if (!o.scaling || o.scaleNum <= 0 || o.scaleDen <= 0) return {};
  return {o.scaleNum, o.scaleDen};
}

// A 3 x 3 ring around the hot spot (15, 15) of a 32 x 32 cursor, drawn black inside a white
// edge so that it shows on any picture.
QCursor DotCursor() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 13; y <= 17; ++y)
    for (int x = 13; x <= 17; ++x) {
      // Chebyshev distance from the hot spot: distance 1 gives the eight black pixels, distance 2
      // the sixteen white ones of the 5 x 5 border, and the centre (15, 15) stays transparent, so
      // (14, 15) is black, (13, 15) white.
      const bool ring = std::max(std::abs(x - 15), std::abs(y - 15)) == 1;
      const bool edge = std::max(std::abs(x - 15), std::abs(y - 15)) == 2;
      if (ring) image.setPixel(x, y, qRgb(0, 0, 0));
      if (edge) image.setPixel(x, y, qRgb(255, 255, 255));
    }
  return QCursor(QPixmap::fromImage(image), 15, 15);
}

QRect ToQRect(const IntRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

ViewerWidget::ViewerWidget(ClientConnection& session, std::shared_ptr<PendingInvalidation> pending)
    : session_(&session), pending_(std::move(pending)) {
  // The options are read once here; a negative delay becomes 0, which turns the paint delay off.
  const QRDOptions& o = session.Options();
  scale_ = ScaleFromOptions(o);
  fullScreenOption_ = o.fullScreen;
  fullScreen_ = o.fullScreen;
  viewOnly_ = o.viewOnly;
  delayMs_ = std::max(o.delay, 0);
  localCursor_ = o.localCursor;
  showLossy_ = o.showLossy;

  setObjectName("Halvora");
  setWindowTitle(QStringLiteral("Halvora"));
  // A caption with system menu and minimise box, no sizing border.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled, false);  // dead keys go to the server as they are
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int action) { ScrollBarAction(Qt::Horizontal, action); });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int action) { ScrollBarAction(Qt::Vertical, action); });
  ChooseCursor(false);

  PointerSettings ps;
  ps.swapMouse = o.swapMouse;
  ps.emulate3 = o.emulate3;
  ps.emulate3Timeout = o.emulate3Timeout;
  ps.emulate3Fuzz = o.emulate3Fuzz;
  ps.viewOnly = o.viewOnly;
  // PointerInput is built with a reference to *emulationTimer_, so the timer is made first; the
  // timer's slot in turn calls pointer_, which exists by the time the timer can fire.
  emulationTimer_ = std::make_unique<Timer>(this);
  PointerTarget target;
  // The lambdas capture this and read scale_ and scroll_ when called, so pointer mapping follows
  // later scaling and scrolling without being rebuilt.
  target.toFramebuffer = [this](IntPoint client) {
    return ClientToFramebuffer(client, scale_, scroll_);
  };
  target.lastPosition = [this] { return lastPointer_; };
  // Edge scrolling only works in full screen: the point is made relative to the screen's top-left,
  // EdgeScrollAmount picks a step, and true is returned only when ScrollView really moved the
  // view.
  target.edgeScroll = [this](int x, int y) {
    if (!fullScreen_) return false;
    const QScreen* s = screen();
    if (!s) return false;
    const QPoint onScreen = viewport()->mapToGlobal(QPoint(x, y)) - s->geometry().topLeft();
    const IntPoint d = EdgeScrollAmount(onScreen.x(), onScreen.y(), s->geometry().width(),
                                        s->geometry().height(), scale_);
    return (d.x != 0 || d.y != 0) && ScrollView(d.x, d.y);
  };
  target.send = [this](int x, int y, int mask) {
    // The remembered position is clamped to 0..65535, the range of a 16-bit coordinate, while the
    // unclamped values go to the session.
    lastPointer_ = {std::clamp(x, 0, 0xFFFF), std::clamp(y, 0, 0xFFFF)};
    if (session_) session_->SendPointerEvent(x, y, mask);
  };
  // Failure posts a close through the event queue instead of closing while PointerInput is still
  // on the stack.
  target.fail = [this] { PostCloseRequest(); };
  pointer_ = std::make_unique<PointerInput>(ps, *emulationTimer_, std::move(target));
}

ViewerWidget::~ViewerWidget() {
  // Stops pending emulation before the widget goes, so the timer slot cannot call into a dying
  // pointer handler.
  if (pointer_) pointer_->Stop();
}

void ViewerWidget::Detach() {
  // With session_ null, Running() is false and every handler that checks it does nothing;
  // deleteLater frees the widget from the event loop rather than inside the caller.
  session_ = nullptr;
  cursor_ = nullptr;
  pointer_->Stop();
  hide();
  deleteLater();
}

bool ViewerWidget::Running() const { return session_ && session_->Running(); }

// ---- messages, close and dormant mode -----------------------------------------------------

bool ViewerWidget::event(QEvent* e) {
  // Both known message ids and any other platform message are consumed here and never reach the
  // base class.
  if (e->type() == platform::PlatformMessageEvent::EventType()) {
    const auto& m = static_cast<platform::PlatformMessageEvent*>(e)->message();
    if (m.id == platform::kRegionUpdated)
      OnRegionUpdated();
    else if (m.id == platform::kCloseRequest)
      close();
    return true;
  }
  if (e->type() == QEvent::ShortcutOverride) {
    // Every key belongs to the server; no local shortcut may take one.
    e->accept();
    return true;
  }
  return QAbstractScrollArea::event(e);
}

void ViewerWidget::OnRegionUpdated() {
  if (!session_) return;
  // Areas whose paint was deferred during the update are merged with the newly pending rectangles
  // and cleared before repainting, so none is painted twice or lost.
  QRegion dirty = deferred_;
  deferred_ = QRegion();
  for (const QRect& r : pending_->Take())
    dirty += ToQRect(InvalidationRect({r.x(), r.y(), r.width(), r.height()}, scale_, scroll_));
  // repaint paints synchronously, so the picture is on screen before the next update is requested.
  if (!dirty.isEmpty()) viewport()->repaint(dirty);
  UpdateLossyBadge();
  // Only now, with the update on screen, may the next one be asked for.
  try {
    session_->RequestNextUpdate();
  } catch (const Exception& e) {
    e.Show();
    PostCloseRequest();
  }
}

void ViewerWidget::PostCloseRequest() {
  // Qt's event queue takes ownership of the posted event; the close happens on a later pass of the
  // loop.
  QCoreApplication::postEvent(this,
                              new platform::PlatformMessageEvent({platform::kCloseRequest, 0, 0}));
}

void ViewerWidget::closeEvent(QCloseEvent* e) {
  e->accept();
  EndSession();
}

void ViewerWidget::EndSession() {
  // A local copy is kept because destroying the session detaches this widget, which sets session_
  // to null during the call.
  ClientConnection* s = session_;
  if (!s) return;
  pointer_->Stop();
  // Closes the transport and joins the update thread, which deletes the session; the
  // session's window object then detaches this widget.
  ClientConnection::Destroy(s);
}

void ViewerWidget::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange) {
    // minimised_ is recorded even without a session; the Dormant checks keep dormant mode from
    // being entered or left twice.
    const bool minimised = windowState() & Qt::WindowMinimized;
    minimised_ = minimised;
    if (session_) {
      try {
        if (minimised && !session_->Dormant())
          session_->EnterDormantMode();
        else if (!minimised && session_->Dormant())
          session_->LeaveDormantMode();
      } catch (const Exception& ex) {
        ex.Show();
        PostCloseRequest();
      }
    }
  } else if (e->type() == QEvent::ActivationChange) {
    ChooseCursor(isActiveWindow());
  }
  QAbstractScrollArea::changeEvent(e);
}

void ViewerWidget::ChooseCursor(bool focused) {
  // An unfocused window always shows the arrow; focused, localCursor_ 1 gives the dot, 2 the arrow
  // and any other value a blank cursor.
  if (!focused) {
    viewport()->setCursor(Qt::ArrowCursor);
    return;
  }
  switch (localCursor_) {
    case 1:
      viewport()->setCursor(DotCursor());
      break;
    case 2:
      viewport()->setCursor(Qt::ArrowCursor);
      break;
    default:
      viewport()->setCursor(Qt::BlankCursor);
      break;
  }
}

// ---- keyboard -------------------------------------------------------------------------------

bool ViewerWidget::focusNextPrevChild(bool) { return false; }  // Tab goes to the server

void ViewerWidget::keyPressEvent(QKeyEvent* e) { HandleKey(e); }
void ViewerWidget::keyReleaseEvent(QKeyEvent* e) { HandleKey(e); }

void ViewerWidget::HandleKey(QKeyEvent* e) {
  e->accept();
  // Keys are mapped and applied to the local key state even in view-only mode or without a running
  // session, so modifier state stays right when sending starts.
  const bool send = Running() && !viewOnly_;
  try {
    for (const KeyMessage& m : keys_.Map(*e)) {
      keys_.Apply(m);
      if (send) {
        SendKeyMessage(m, keys_.State(), [this](uint32_t keysym, bool down) {
          // session_ is checked again for each key event sent, not only once before the loop.
          if (session_) session_->SendKeyEvent(keysym, down);
        });
      }
    }
  } catch (const Exception& ex) {
    ex.Show();
    PostCloseRequest();
  }
}

void ViewerWidget::focusOutEvent(QFocusEvent* e) {
  LoseFocus();
  QAbstractScrollArea::focusOutEvent(e);
}

void ViewerWidget::LoseFocus() {
  // The local key state is reset even when no session runs; releases are only sent to a running
  // session.
  keys_.Reset();
  if (!Running()) return;
  try {
    SendFocusLossReleases(
        [this](uint32_t keysym, bool down) { session_->SendKeyEvent(keysym, down); });
  } catch (const Exception& ex) {
    ex.Show();
    PostCloseRequest();
  }
}

// ---- pointer --------------------------------------------------------------------------------

void ViewerWidget::mousePressEvent(QMouseEvent* e) { HandleMouse(e); }
void ViewerWidget::mouseReleaseEvent(QMouseEvent* e) { HandleMouse(e); }
void ViewerWidget::mouseDoubleClickEvent(QMouseEvent* e) { HandleMouse(e); }
void ViewerWidget::mouseMoveEvent(QMouseEvent* e) { HandleMouse(e); }

void ViewerWidget::HandleMouse(QMouseEvent* e) {
  e->accept();
  PointerMessage m = PointerMessage::Move;
  // A double click counts as a press, so its button goes down a second time.
  const bool press =
      e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
  if (e->type() != QEvent::MouseMove) {
    switch (e->button()) {
      case Qt::LeftButton:
        m = press ? PointerMessage::LeftDown : PointerMessage::LeftUp;
        break;
      case Qt::RightButton:
        m = press ? PointerMessage::RightDown : PointerMessage::RightUp;
        break;
      case Qt::MiddleButton:
        m = press ? PointerMessage::MiddleDown : PointerMessage::MiddleUp;
        break;
      default:
        return;  // other buttons have no place in the RFB mask
    }
  }
  const QPoint p = e->position().toPoint();
  // The mask comes from buttons(), which in Qt already includes a just-pressed button and excludes
  // a just-released one.
  Pointer(m, p.x(), p.y(), ButtonFlags(e->buttons()));
}

void ViewerWidget::wheelEvent(QWheelEvent* e) {
  e->accept();
  // Only the vertical wheel delta is sent; a delta of 40000 is clamped to 32767.
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  const QPoint p = e->position().toPoint();
  // Only a wheel over the picture itself counts.
  if (p.x() < 0 || p.y() < 0 || p.x() >= scroll_.h.page || p.y() >= scroll_.v.page) return;
  Pointer(PointerMessage::Wheel, p.x(), p.y(),
          WheelFlags(ButtonFlags(e->buttons()), std::clamp(delta, -32768, 32767)));
}

void ViewerWidget::Pointer(PointerMessage message, int x, int y, int flags) {
  // Every event is logged, even one dropped because the session is not running or the window is
  // inactive.
  viewerLog.WriteLine(8, "Received mouse event: %d\n", MessageNumber(message));
  if (!Running() || !isActiveWindow()) return;
  try {
    pointer_->Handle(message, x, y, flags);
  } catch (const Exception& e) {
    e.Show();
    PostCloseRequest();
  }
}

// ---- sizing, full screen and scrolling ------------------------------------------------------

FrameMetrics ViewerWidget::CurrentFrame() {
  if (isVisible() && !isFullScreen()) {
    // Frame sizes come from the difference between frame and client geometry; a top of 30 and a
    // bottom of 4 give a caption height of 26.
    const QRect outer = frameGeometry(), inner = geometry();
    FrameMetrics f;
    f.left = inner.x() - outer.x();
    f.top = inner.y() - outer.y();
    f.right = outer.right() - inner.right();
    f.bottom = outer.bottom() - inner.bottom();
    f.captionHeight = std::max(f.top - f.bottom, 0);
    f.dialogFrameWidth = f.left;
    f.dialogFrameHeight = f.bottom;
    // Stored only when some edge is non-zero, so a window without decorations or a hidden one
    // keeps the last measured frame.
    if (f.left || f.top || f.right || f.bottom) frame_ = f;
  }
  return frame_;
}

IntPoint ViewerWidget::FramebufferSize() const {
  // A new screen size (NewFBSize) is set on the update thread; the framebuffer it creates is
  // read under the bitmap lock. Before the first framebuffer exists (sizing right after
  // ServerInit, while no update thread runs yet) the size announced by the server counts.
  omni_mutex_lock lock(session_->BitmapLock());
  const Framebuffer& fb = session_->GetFramebuffer();
  if (fb.Valid()) return {fb.Width(), fb.Height()};
  return {session_->FramebufferWidth(), session_->FramebufferHeight()};
}

void ViewerWidget::FitWindowToScreen(bool centre) {
  if (!session_) return;
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect work = s->availableGeometry();
  FitInput in;
  const IntPoint size = FramebufferSize();
  in.framebufferWidth = size.x;
  in.framebufferHeight = size.y;
  in.scale = scale_;
  in.workArea = {work.x(), work.y(), work.width(), work.height()};
  in.frame = CurrentFrame();
  in.centre = centre;
  if (isVisible() && !isFullScreen()) {
    const QRect current = frameGeometry();
    in.haveCurrent = true;
    in.current = {current.x(), current.y(), current.width(), current.height()};
  }
  // Only fullScreen_ and the placement change here; ApplyFullScreenState changes the window state
  // later, and while the window is full screen no fixed size is forced on it.
  placement_ = ComputeFitWindowToScreen(in);
  // The option asks for full screen; a framebuffer that does not fit forces it.
  fullScreen_ = fullScreenOption_ || placement_.fullScreen;
  if (!isFullScreen()) ApplyPlacement();
  Relayout();
  viewport()->update();
}

void ViewerWidget::ApplyPlacement() {
  const FrameMetrics f = placement_.framed ? frame_ : FrameMetrics{};
  // A framed placement subtracts the frame: outer 1030 x 800 with left and right 5, top 30 and
  // bottom 5 gives 1020 x 765; either side is at least 1.
  const int width = std::max(placement_.outer.width - f.left - f.right, 1);
  const int height = std::max(placement_.outer.height - f.top - f.bottom, 1);
  setFixedSize(width, height);
  move(placement_.outer.x, placement_.outer.y);
}

void ViewerWidget::ApplyFullScreenState() {
  if (fullScreen_) {
    // setFixedSize in ApplyPlacement pins minimum and maximum, so both limits are lifted first or
    // the window could not grow to the screen.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
  } else {
    if (isFullScreen()) showNormal();
    ApplyPlacement();
    show();
  }
  // The offscreen platform has no stacking to change.
  if (!platform::IsHeadless()) {
    raise();
    activateWindow();
  }
  Relayout();
}

void ViewerWidget::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Both the widget's resize and the viewport's resize trigger Relayout, since the scroll bars
  // change the viewport alone.
  Relayout();
}

bool ViewerWidget::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) Relayout();
  return QAbstractScrollArea::viewportEvent(e);
}

void ViewerWidget::Relayout() {
  // The flag stops re-entry: changing the scroll bar policy resizes the viewport, whose resize
  // event calls Relayout again.
  if (!session_ || relayouting_) return;
  relayouting_ = true;
  const IntPoint size = FramebufferSize();
  const int fbWidth = size.x, fbHeight = size.y;
  const bool bars = ScrollBarsVisible(fullScreen_, width(), height(), scale_.ToWindow(fbWidth),
                                      scale_.ToWindow(fbHeight));
  const Qt::ScrollBarPolicy policy = bars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  // Both bars are switched on or off together.
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  const ScrollState old = scroll_;
  scroll_ =
      UpdateScrollRange(old, viewport()->width(), viewport()->height(), fbWidth, fbHeight, scale_);
  const int dx = scroll_.h.position - old.h.position, dy = scroll_.v.position - old.v.position;
  // Existing pixels are moved by the change in scroll position that the new range forced, and
  // SyncScrollBars then matches the bars.
  if (dx || dy) viewport()->scroll(-dx, -dy);
  SyncScrollBars();
  UpdateLossyBadge();
  relayouting_ = false;
}

void ViewerWidget::SyncScrollBars() {
  const auto sync = [](QScrollBar* bar, const ScrollAxis& a) {
    // Blocking signals keeps setRange and setValue from emitting value changes while the bars
    // follow scroll_; a maximum of 1600 with a page of 1000 gives the range 0..600.
    const QSignalBlocker block(bar);
    bar->setRange(0, std::max(a.maximum - a.page, 0));
    bar->setPageStep(std::max(a.page, 1));
    bar->setSingleStep(2);
    bar->setValue(a.position);
  };
  sync(horizontalScrollBar(), scroll_.h);
  sync(verticalScrollBar(), scroll_.v);
}

void ViewerWidget::ScrollBarAction(Qt::Orientation orientation, int action) {
  ScrollCommand command = ScrollCommand::Other;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      command = ScrollCommand::LineBack;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      command = ScrollCommand::LineForward;
      break;
    case QAbstractSlider::SliderPageStepSub:
      command = ScrollCommand::PageBack;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      command = ScrollCommand::PageForward;
      break;
    case QAbstractSlider::SliderMove:
      command = ScrollCommand::Thumb;
      break;
    default:
      break;
  }
  QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
  const ScrollAxis& axis = orientation == Qt::Horizontal ? scroll_.h : scroll_.v;
  // The slider position is the dragged thumb's place for SliderMove; any unlisted action maps to
  // Other.
  const int d = ScrollCommandDelta(command, axis, bar->sliderPosition());
  if (orientation == Qt::Horizontal)
    ScrollView(d, 0);
  else
    ScrollView(0, d);
  // The bar shows where the view went, not where its own step would have led.
  bar->setSliderPosition(axis.position);
}

bool ViewerWidget::ScrollView(int dx, int dy) {
  // Moves by the clamped amount, shifts the shown pixels and repaints only the uncovered strip: a
  // step of 10 on an 800-wide viewport repaints columns 790 to 799. Returns false when nothing
  // moved.
  const IntPoint d = ClampScroll(scroll_, dx, dy);
  if (d.x == 0 && d.y == 0) return false;
  scroll_.h.position += d.x;
  scroll_.v.position += d.y;
  viewport()->scroll(-d.x, -d.y);
  SyncScrollBars();
  const QRect all = viewport()->rect();
  const QRegion uncovered = QRegion(all) - QRegion(all.translated(-d.x, -d.y));
  viewport()->repaint(uncovered);
  UpdateLossyBadge();
  return true;
}

// ---- invalidation and painting --------------------------------------------------------------

void ViewerWidget::InvalidateFramebufferArea(const IntRect& fb) {
  if (!session_) return;
  // update only schedules a paint, unlike the synchronous repaint of OnRegionUpdated.
  viewport()->update(ToQRect(InvalidationRect(fb, scale_, scroll_)));
}

void ViewerWidget::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  // Without a running session only black is painted.
  if (!Running()) {
    painter.fillRect(e->rect(), Qt::black);
    return;
  }
  if (session_->UpdateInProgress()) {
    // Half an update is never shown; the area is painted once the update is complete.
    deferred_ += e->region();
    return;
  }
  omni_mutex_lock lock(session_->BitmapLock());
  // With a delay, the area is filled black and the GUI thread sleeps delayMs_ milliseconds while
  // holding the bitmap lock, before the framebuffer is painted.
  if (delayMs_ > 0) {
    painter.fillRect(e->rect(), Qt::black);
    QThread::msleep(static_cast<unsigned long>(delayMs_));
  }
  PaintFramebuffer(painter, image_, session_->GetFramebuffer(), e->region(), scale_, scroll_);
  if (showLossy_) PaintLossyTint(painter, session_->Fidelity(), e->rect(), scale_, scroll_);
}

void ViewerWidget::UpdateLossyBadge() {
  // The badge only shows for a running session, and the fidelity data is read under the bitmap
  // lock.
  bool lossy = false;
  if (Running()) {
    omni_mutex_lock lock(session_->BitmapLock());
    lossy = LossyInView(session_->Fidelity(), viewport()->width(), viewport()->height(), scale_,
                        scroll_);
  }
  // Made when first needed: a label measures its text, and the first text measured loads the
  // desktop's whole font configuration, tens of milliseconds that a session whose pixels all
  // arrive exactly need not wait for before its first picture.
  if (!lossy && !badge_) return;
  // Created with this widget as parent, so Qt deletes it with the widget.
  if (!badge_) badge_ = new LossyBadge(this);
  badge_->Place(lossy, viewport()->geometry());
}

// Shown means made and not hidden; before first use there is no badge.
bool ViewerWidget::LossyBadgeShown() const { return badge_ && !badge_->isHidden(); }
