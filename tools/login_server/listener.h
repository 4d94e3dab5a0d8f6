// The listening socket the logins come from.
#pragma once

#include <string>

#include "server_support/server_socket.h"

namespace login_server {

using server_support::BoundPort;
using server_support::Listen;
// Waits for a connection; -1 on failure.
int Accept(int listener);

// An end of a connected socket as "address;port", the form SASL takes; empty when unknown.
std::string LocalEnd(int fd);
std::string PeerEnd(int fd);

}  // namespace login_server
