/*
 * Keeps one process-wide window factory behind a mutex. Each session gets its window from a copy
 * of the factory, or a headless window when none is installed.
 */
#include "session/viewer_window.h"

#include <mutex>

#include "session/headless_window.h"

namespace {

// Installed once at start-up, before any session exists.
std::mutex factoryMutex;
ViewerWindowFactory& Factory() {
  static ViewerWindowFactory factory;
  return factory;
}

}  // namespace

void SetViewerWindowFactory(ViewerWindowFactory factory) {
  std::lock_guard lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<ViewerWindow> CreateViewerWindowFor(ClientConnection& session) {
  ViewerWindowFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    // The copy is called outside the lock, so a slow factory does not hold the mutex.
    factory = Factory();
  }
  if (factory) return factory(session);
  return std::make_unique<HeadlessWindow>(session);
}
