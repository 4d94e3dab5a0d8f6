/*
 * Checks the condition between short event-loop passes until it holds or the time runs out.
 */
#include "support/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace testsupport {

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Runs pending deleteLater requests explicitly, so deferred deletions land before the next
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace testsupport
