#pragma once

#include <string>

struct x509_st;

// A printable summary of a server certificate that keeps its own reference to it: the
// subject and issuer as one line each, and the validity period as OpenSSL prints times.
class PeerCertificate {
 public:
  // Takes over one reference to the certificate.
  explicit PeerCertificate(x509_st* certificate);
  PeerCertificate(const PeerCertificate& other);
  PeerCertificate& operator=(const PeerCertificate& other);
  ~PeerCertificate();

  const std::string& Subject() const { return subject_; }
  const std::string& Issuer() const { return issuer_; }
  const std::string& NotBefore() const { return notBefore_; }
  const std::string& NotAfter() const { return notAfter_; }
  x509_st* Certificate() const { return certificate_; }

  // Whether the certificate names this host. For a dotted IPv4 address, the certificate's
  // IP-address entries are compared with it. For a name, first the DNS alternative names and
  // then every common name of the subject are compared with it, whole and ignoring letter
  // case. An asterisk is an ordinary character: "*.example.org" names only a host spelled so.
  bool MatchesHost(const std::string& name) const;
  bool SameCertificate(const PeerCertificate& other) const;

 private:
  void Describe();
  bool MatchesAddress(const std::string& address, const unsigned char* bytes) const;
  bool MatchesName(const std::string& name) const;

  std::string subject_;
  std::string issuer_;
  std::string notBefore_;
  std::string notAfter_;
  x509_st* certificate_ = nullptr;
};
