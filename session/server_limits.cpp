/*
 * Bounds every field length the server announces before any memory is allocated for it, then reads
 * the field whole once its length passes.
 */
#include "session/server_limits.h"

#include <string>

#include "core/exceptions.h"
#include "core/log.h"
#include "session/transport.h"

void CheckServerFieldLength(uint32_t length, const char* what) {
  // The limit itself is allowed: exactly 32 MiB passes, and one byte more ends the session.
  if (length <= kMaxServerFieldLength) return;
  viewerLog.WriteLine(0, "Server sent a %s of %u bytes, more than the %u allowed\n", what, length,
                      kMaxServerFieldLength);
  throw ErrorException("Server sent a " + std::string(what) + " of " + std::to_string(length) +
                       " bytes, more than the " + std::to_string(kMaxServerFieldLength) +
                       " allowed.");
}

std::string ReadServerField(Transport& transport, uint32_t length, const char* what) {
  CheckServerFieldLength(length, what);
  std::string field(length, '\0');
  // A zero length returns an empty string without touching the transport. The cast to int holds
  // because the check caps the length at 32 MiB.
  if (length > 0) transport.ReadExact(field.data(), static_cast<int>(length));
  viewerLog.WriteLine(10, "Read a %d-byte string\n", static_cast<int>(length));
  return field;
}
