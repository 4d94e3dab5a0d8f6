/*
 * Resolves the host name a user typed into the name used for certificate checks, and matches a
 * peer certificate against it. An IPv4 literal skips DNS and must match as written. Any other name
 * goes through a forward lookup that asks for the canonical name, and the typed name serves as a
 * second candidate.
 */
#include "login/host_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "login/login_trace.h"
#include "login/peer_certificate.h"

namespace hvcb {
namespace {

bool IsIpv4Address(const std::string& name) {
  unsigned char address[4];
  // Only a dotted IPv4 literal passes; an IPv6 literal is not caught here and goes on to the
  // lookup.
  return ::inet_pton(AF_INET, name.c_str(), address) == 1;
}

}  // namespace

std::optional<std::string> CanonicalHostName(const std::string& name) {
  if (IsIpv4Address(name)) return name;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
    LOGIN_TRACE_ERROR("could not lookup host: '%s'", name.c_str());
    return std::nullopt;
  }
  // Without a canonical name in the lookup result, the typed name stands; the copy is made before
  // the result list is freed.
  std::string canonical = found->ai_canonname ? found->ai_canonname : name;
  ::freeaddrinfo(found);
  return canonical;
}

bool CertificateMatchesHost(const PeerCertificate& certificate, const std::string& typedHost) {
  if (IsIpv4Address(typedHost)) return certificate.MatchesHost(typedHost);
  const std::optional<std::string> canonical = CanonicalHostName(typedHost);
  if (canonical && certificate.MatchesHost(*canonical)) return true;
  // The typed name is tried second only when the lookup failed or returned a different name, so an
  // identical name is never checked twice.
  return (!canonical || *canonical != typedHost) && certificate.MatchesHost(typedHost);
}

}  // namespace hvcb
