#include "session/rectangle_decoder.h"

#include <map>
#include <mutex>

namespace {

// Filled at start-up before any session runs, read by every update thread afterwards.
std::mutex registryMutex;
std::map<int32_t, RectangleDecoder>& Registry() {
  static std::map<int32_t, RectangleDecoder> decoders;
  return decoders;
}

}  // namespace

void RegisterRectangleDecoder(int32_t encoding, RectangleDecoder decoder) {
  std::lock_guard lock(registryMutex);
  Registry()[encoding] = decoder;
}

RectangleDecoder FindRectangleDecoder(int32_t encoding) {
  std::lock_guard lock(registryMutex);
  auto it = Registry().find(encoding);
  return it == Registry().end() ? nullptr : it->second;
}
