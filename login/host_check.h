#pragma once

#include <optional>
#include <string>

class PeerCertificate;

namespace hvcb {

// The name a login host is known by: for a dotted IPv4 address the address itself (a name
// from a reverse lookup says nothing about who answers there), otherwise the canonical name of
// the forward lookup. None, with a trace line, when the lookup fails.
std::optional<std::string> CanonicalHostName(const std::string& name);

// Whether the certificate names the login host the user typed: an address must be among the
// certificate's IP addresses; a name matches as its canonical name or as typed.
bool CertificateMatchesHost(const PeerCertificate& certificate, const std::string& typedHost);

}  // namespace hvcb
