// The listening socket of a test server.
#pragma once

#include <string>

namespace server_support {

// Listens on address:port (an IPv4 address; port 0: any free port) with room for `backlog`
// waiting connections; returns the socket or -1 with *error set.
int Listen(const std::string& address, int port, int backlog, std::string* error);
// The port a socket is bound to; -1 when it cannot be told.
int BoundPort(int listener);

}  // namespace server_support
