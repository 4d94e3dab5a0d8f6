#include "session/server_limits.h"

#include <string>

#include "core/exceptions.h"
#include "core/log.h"

void CheckServerFieldLength(uint32_t length, const char* what) {
  if (length <= kMaxServerFieldLength) return;
  viewerLog.WriteLine(0, "Server sent a %s of %u bytes, more than the %u allowed\n", what, length,
                      kMaxServerFieldLength);
  throw ErrorException("Server sent a " + std::string(what) + " of " + std::to_string(length) +
                       " bytes, more than the " + std::to_string(kMaxServerFieldLength) +
                       " allowed.");
}
