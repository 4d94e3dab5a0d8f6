/*
 * Keeps one process-wide map from encoding number to a decoder and an optional deferred reader. A
 * mutex guards it for registration and for lookups from update threads.
 */
#include "session/rectangle_decoder.h"

#include <map>
#include <mutex>

namespace {

struct Registered {
  RectangleDecoder decoder = nullptr;
  DeferredRectangleReader reader = nullptr;
};

// Filled at start-up before any session runs, read by every update thread afterwards.
std::mutex registryMutex;
std::map<int32_t, Registered>& Registry() {
  static std::map<int32_t, Registered> decoders;
  return decoders;
}

Registered Find(int32_t encoding) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(encoding);
  // An unregistered encoding yields a null decoder and a null reader. The entry is returned by
  // copy, so the lock is released before the caller decodes.
  return it == Registry().end() ? Registered{} : it->second;
}

}  // namespace

void RegisterRectangleDecoder(int32_t encoding, RectangleDecoder decoder,
                              DeferredRectangleReader reader) {
  std::lock_guard lock(registryMutex);
  // Registering an encoding again replaces both entries, so a later call without a reader clears
  // the earlier one.
  Registry()[encoding] = Registered{decoder, reader};
}

RectangleDecoder FindRectangleDecoder(int32_t encoding) { return Find(encoding).decoder; }

DeferredRectangleReader FindDeferredReader(int32_t encoding) { return Find(encoding).reader; }
