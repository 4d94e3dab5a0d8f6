#include "app/caller_wait.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "platform/tcp.h"

namespace {

// How soon a caller that has sent part of what is awaited is looked at again: the notifier
// would wake at once, and for ever, for bytes that are left unread on purpose.
constexpr int kLookAgainMs = 20;

}  // namespace

CallerWait::CallerWait(int socket, std::string peer, int bytes, int limitMs, Done done,
                       QObject* parent)
    : QObject(parent),
      socket_(socket),
      peer_(std::move(peer)),
      bytes_(std::clamp(bytes, 1, kMaxBytes)),
      done_(std::move(done)),
      readable_(new QSocketNotifier(socket, QSocketNotifier::Read, this)),
      limit_(new QTimer(this)) {
  connect(readable_, &QSocketNotifier::activated, this, &CallerWait::Look);
  limit_->setSingleShot(true);
  connect(limit_, &QTimer::timeout, this, [this] { End(Outcome::kSilent); });
  limit_->start(limitMs);
}

CallerWait::~CallerWait() { platform::CloseSocket(socket_); }

void CallerWait::Look() {
  if (socket_ < 0) return;
  char buffer[kMaxBytes];
  bool wouldBlock = false;
  const int n = platform::ReceiveNow(socket_, buffer, bytes_, &wouldBlock, true);
  if (n >= bytes_) return End(Outcome::kSpoke);
  if (n == 0 || (n < 0 && !wouldBlock)) return End(Outcome::kHungUp);
  if (n < 0) return;  // woken for nothing after all
  readable_->setEnabled(false);
  QTimer::singleShot(kLookAgainMs, this, [this] {
    if (socket_ >= 0) readable_->setEnabled(true);
  });
}

void CallerWait::End(Outcome outcome) {
  // The notifier or timer that called may not die inside its own signal, and the callee may
  // run event loops of its own (a session's dialogs) before this returns.
  readable_->setEnabled(false);
  limit_->stop();
  const int socket = socket_;
  socket_ = -1;
  const std::string peer = peer_;
  const Done done = std::move(done_);
  deleteLater();
  done(socket, peer, outcome);
}
