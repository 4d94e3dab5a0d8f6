#pragma once

#include <string>

class PeerCertificate;

// How far a connected server proved its identity, judged from OpenSSL's verification result
// of the handshake. Each status has a text of the string table that the user sees.
enum PeerIdentity : int {
  kIdentityNoCertificate = 0,
  kIdentityTrusted = 1,
  kIdentityRevoked = 2,
  kIdentityNotYetValid = 3,
  kIdentityExpired = 4,
  kIdentityInvalidCa = 5,
  kIdentityUnknownCa = 6,
  kIdentityUntrusted = 7,
  kIdentitySelfSigned = 8,
  kIdentityUnknownError = 9,
};

// The status for a verification result of a session that has a server certificate.
PeerIdentity IdentityFromVerifyResult(long result);
// The string-table number of the status text, and the text itself.
int PeerIdentityStringId(PeerIdentity identity);
std::string PeerIdentityText(PeerIdentity identity);

// The questions asked before going on with a server whose identity is in doubt, and their
// caption. Answering anything but "Yes" ends the connection attempt.
std::string IdentityQuestion(PeerIdentity identity);
// `host` is the host name as the user gave it.
std::string HostMismatchQuestion(const std::string& host, const PeerCertificate& certificate);
std::string CertificateQuestionCaption();
