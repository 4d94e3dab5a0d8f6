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

// The step at which setting up a listening socket failed.
enum class ListenFailure { kNone, kSocket, kBind, kListen };

// Creates a socket listening on the loopback or any address (port 0: any free port); -1 on
// failure with *error (and *failure, when given) filled.
int ListenTcp(int port, bool loopbackOnly, std::string* error, ListenFailure* failure = nullptr,
              int backlog = 8);

// The port a socket is bound to; -1 when it cannot be told.
int BoundPort(int socket);

// Accepts one waiting connection on a listening socket and returns it in blocking mode (it
// inherits nothing of the listener's mode); -1 when none could be taken. The peer's address
// ("a.b.c.d:port") goes to *peer.
int AcceptTcp(int listener, std::string* peer, std::string* error);

// Switches a socket between blocking and non-blocking mode; false on failure.
bool SetBlocking(int socket, bool blocking);

// One receive of at most size bytes that never waits: the byte count, 0 when the peer closed,
// -1 when nothing is there yet or the receive failed (*wouldBlock tells which). A peek leaves
// the bytes in the socket for the next receive.
int ReceiveNow(int socket, void* buffer, int size, bool* wouldBlock, bool peek = false);

// Shuts a connection down both ways and closes it; -1 is ignored.
void CloseSocket(int socket);

}  // namespace platform
