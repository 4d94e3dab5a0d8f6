// The listening socket the logins come from.
#pragma once

#include <string>

namespace login_server {

// Listens on address:port (port 0: any free port); returns the socket or -1 with *error set.
int Listen(const std::string& address, int port, std::string* error);
int BoundPort(int listener);
// Waits for a connection; -1 on failure.
int Accept(int listener);

// An end of a connected socket as "address;port", the form SASL takes; empty when unknown.
std::string LocalEnd(int fd);
std::string PeerEnd(int fd);

}  // namespace login_server
