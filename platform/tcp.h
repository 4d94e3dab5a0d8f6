#pragma once

#include <string>

namespace platform {

// The step at which a connect failed, so that callers can tell the user which one it was.
enum class ConnectFailure { kNone, kLookup, kSocket, kConnect };

// Connects a TCP socket to host:port with a non-blocking connect bounded by timeoutMs, then
// returns the socket in blocking mode. Returns -1 and fills *error (and *failure, when given)
// on failure; a socket that cannot be made for any address counts as a socket failure.
int ConnectTcp(const std::string& host, int port, int timeoutMs, std::string* error,
               ConnectFailure* failure = nullptr);

// Creates a socket listening on the loopback or any address; -1 on failure.
int ListenTcp(int port, bool loopbackOnly, std::string* error);

}  // namespace platform
