/*
 * Holds the single installed SessionStartFactory behind a mutex. CreateSessionStartFor copies it
 * under the lock and calls the copy outside it.
 */
#include "session/session_start.h"

#include <mutex>

namespace {

std::mutex factoryMutex;
SessionStartFactory& Factory() {
  static SessionStartFactory factory;
  return factory;
}

}  // namespace

void SetSessionStartFactory(SessionStartFactory factory) {
  std::lock_guard lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<SessionStart> CreateSessionStartFor(ClientConnection& session) {
  SessionStartFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    factory = Factory();
  }
  // With no factory installed, the result is null.
  return factory ? factory(session) : nullptr;
}
