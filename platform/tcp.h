#pragma once

#include <string>

namespace platform {

// Connects a TCP socket to host:port with a non-blocking connect bounded by timeoutMs, then
// returns the socket in blocking mode. Returns -1 and fills *error on failure.
int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* error);

// Creates a socket listening on the loopback or any address; -1 on failure.
int ListenTcp(int port, bool loopbackOnly, std::string* error);

}  // namespace platform
