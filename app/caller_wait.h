#pragma once

#include <QObject>
#include <functional>
#include <string>

class QSocketNotifier;
class QTimer;

// A caller on a connection that a listener has just accepted, whose first bytes are awaited on
// the GUI thread without ever blocking it. The wait ends once that many bytes are there (they
// stay unread, for whoever reads the connection next), when the caller hangs up or the
// connection fails, or when the caller has said nothing for the time limit; then it calls back
// once and goes. Until then the connection is the wait's: a wait deleted before its end (with
// the listener that owns it) closes it.
class CallerWait : public QObject {
 public:
  enum class Outcome { kSpoke, kHungUp, kSilent };
  // Receives the connection, which is the callee's from then on.
  using Done = std::function<void(int socket, const std::string& peer, Outcome outcome)>;

  // bytes: at most kMaxBytes.
  CallerWait(int socket, std::string peer, int bytes, int limitMs, Done done, QObject* parent);
  ~CallerWait() override;
  CallerWait(const CallerWait&) = delete;
  CallerWait& operator=(const CallerWait&) = delete;

  static constexpr int kMaxBytes = 64;

 private:
  void Look();
  void End(Outcome outcome);

  int socket_;
  const std::string peer_;
  const int bytes_;
  Done done_;
  QSocketNotifier* readable_;
  QTimer* limit_;
};
