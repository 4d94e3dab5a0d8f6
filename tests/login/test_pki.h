#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace logintest {

using Key = std::shared_ptr<EVP_PKEY>;
using X509Ptr = std::shared_ptr<X509>;

// What a test certificate says. Validity is given in days from now; negative is the past.
struct CertificateSpec {
  std::string commonName = "login.test";
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;  // dotted IPv4
  long validFromDays = -1;
  long validToDays = 30;
  bool isCa = false;
};

// A certificate with its private key, made by OpenSSL in the test.
struct Certificate {
  X509Ptr certificate;
  Key key;

  std::string Pem() const;
  std::string KeyPem() const;
  // A new reference for code that takes one over.
  X509* Reference() const;
};

// A certification authority of the test. Its root is self-signed with CA:TRUE.
class TestCa {
 public:
  explicit TestCa(const std::string& name = "Halvora Test CA");
  const Certificate& Root() const { return root_; }
  // A certificate signed by this CA (or by `issuer`, when given, with this CA only at the top).
  Certificate Issue(const CertificateSpec& spec) const;
  static Certificate IssueBy(const Certificate& issuer, const CertificateSpec& spec);

 private:
  Certificate root_;
};

Certificate SelfSigned(const CertificateSpec& spec);

// Writes text to a file; fails the test when it cannot.
void WriteFile(const std::string& path, const std::string& text);

}  // namespace logintest
