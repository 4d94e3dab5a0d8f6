// What OpenSSL said, for a test server's log.
#pragma once

#include <string>

namespace server_support {

// The text of OpenSSL's error queue, emptied, entries joined by "; "; "no details" when empty.
std::string TlsErrors();

}  // namespace server_support
