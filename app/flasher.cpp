#include "app/flasher.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "app/caller_wait.h"
#include "app/flash_layout.h"
#include "app/flash_overlay.h"
#include "app/listening_socket.h"
#include "core/log.h"
#include "platform/screen_saver.h"
#include "platform/sound.h"
#include "platform/tcp.h"

namespace {

QFont FlasherFont() {
  // 80 pixels high, bold, italic, of the desktop's proportional sans-serif family.
  QFont font;
  font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
  font.setFixedPitch(false);
  font.setPixelSize(80);
  font.setBold(true);
  font.setItalic(true);
  if (QFontDatabase::families().isEmpty()) {
    viewerLog.WriteLine(1, "FAILED TO SELECT FLASHER FONT!\n");
    return QApplication::font();
  }
  return font;
}

}  // namespace

Flasher::Flasher(int port, bool loopbackOnly) : font_(FlasherFont()) {
  setObjectName("VADovaded Flasher");
  socket_ =
      OpenListeningSocket(port, loopbackOnly,
                          {"Flasher", "Error creating Flasher socket",
                           "Error binding Flasher socket", "Error when Flasher tries to listen"},
                          &port_);
  notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
}

Flasher::~Flasher() {
  // Connections whose text is still awaited are closed by their waits, children of this.
  for (const QPointer<QWidget>& overlay : overlays_) delete overlay.data();
  delete notifier_;
  platform::CloseSocket(socket_);
}

std::vector<QWidget*> Flasher::Overlays() const {
  std::vector<QWidget*> shown;
  for (const QPointer<QWidget>& overlay : overlays_)
    if (overlay) shown.push_back(overlay.data());
  return shown;
}

void Flasher::Accept() {
  std::string peer, error;
  const int connection = platform::AcceptTcp(socket_, &peer, &error);
  if (connection < 0) {
    viewerLog.WriteLine(2, "Flasher could not accept a connection: %s\n", error.c_str());
    return;
  }
  viewerLog.WriteLine(2, "Flasher connection from %s\n", peer.c_str());
  platform::EndScreenSaver();
  // The text is awaited until its first byte, the peer's close or the time limit, whichever
  // comes first.
  new CallerWait(
      connection, peer, 1, kReceiveLimitMs,
      [this](int socket, const std::string&, CallerWait::Outcome) { Finish(socket); }, this);
}

void Flasher::Finish(int connection) {
  // One receive of what is there; nothing (the peer closed, failed or stayed silent until the
  // limit) is an empty text.
  char buffer[kMaxText];
  const int n = platform::ReceiveNow(connection, buffer, kMaxText, nullptr);
  const std::string text = n > 0 ? FlashTextOf(buffer, static_cast<size_t>(n)) : std::string();
  viewerLog.WriteLine(2, "Flash for '%s'\n", text.c_str());
  platform::CloseSocket(connection);
  Flash(text);
}

void Flasher::Flash(const std::string& text) {
  platform::PlayNotificationSound();
  const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  const FlashColour colour = FlashTextColour(text);
  for (QScreen* screen : QGuiApplication::screens()) {
    auto* overlay = new FlashOverlay(screen, shown, colour, font_);
    overlays_.emplace_back(overlay);
    overlay->ShowOnScreen();
    // Closing (which deletes it) lets every window under it repaint itself.
    QTimer::singleShot(kFlashMs, overlay, &QWidget::close);
  }
  std::erase_if(overlays_, [](const QPointer<QWidget>& o) { return o.isNull(); });
  emit Flashed(shown);
}
