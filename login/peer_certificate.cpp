/*
 * Wraps one X509 certificate that the object owns and frees, and copies its subject, issuer and
 * validity dates into text when it is built. Copies duplicate the X509 through X509_dup, so each
 * object frees only its own. MatchesHost sends an IPv4 literal to the address check and any other
 * name to the name check. The name check tries the DNS alternative names first and then every
 * common name, comparing whole strings without regard to letter case.
 */
#include "login/peer_certificate.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cstring>
#include <memory>

#include "login/login_trace.h"

namespace {

std::string OneLine(const X509_NAME* name) {
  // A missing name or a failed conversion gives an empty string rather than an error.
  if (!name) return std::string();
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (!text) return std::string();
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

std::string PrintTime(const ASN1_TIME* time) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  // Any failure, whether the memory BIO, a missing time or the printing itself, gives the same
  // "[invalid date]" text.
  if (!out || !time || ASN1_TIME_print(out.get(), time) != 1) return "[invalid date]";
  char* data = nullptr;
  // The memory BIO's data is not zero-terminated, so the length it reports bounds the copy.
  const long length = BIO_get_mem_data(out.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : "[invalid date]";
}

// Whole-string comparison ignoring ASCII letter case; the lengths count, so a name with a
// zero byte inside never equals the shorter name in front of it.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string AsText(const ASN1_STRING* s) {
  // The ASN.1 length is used as is, so embedded zero bytes stay in the string and SameName can see
  // them.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

using GeneralNames = std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)>;

GeneralNames AlternativeNames(X509* certificate) {
  // Returns an empty pointer when the certificate has no alternative-name extension; unique_ptr
  // calls no deleter for null.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  return GeneralNames(names, GENERAL_NAMES_free);
}

}  // namespace

// Describe runs here, so the text fields are filled only when a certificate is given.
PeerCertificate::PeerCertificate(x509_st* certificate) : certificate_(certificate) { Describe(); }

PeerCertificate::PeerCertificate(const PeerCertificate& other)
    : subject_(other.subject_),
      issuer_(other.issuer_),
      notBefore_(other.notBefore_),
      notAfter_(other.notAfter_),
      certificate_(other.certificate_ ? X509_dup(other.certificate_) : nullptr) {}

PeerCertificate& PeerCertificate::operator=(const PeerCertificate& other) {
  if (this == &other) return *this;
  // The copy is made before the old certificate is freed, so the object never holds a freed
  // pointer.
  X509* copy = other.certificate_ ? X509_dup(other.certificate_) : nullptr;
  X509_free(certificate_);
  certificate_ = copy;
  subject_ = other.subject_;
  issuer_ = other.issuer_;
  notBefore_ = other.notBefore_;
  notAfter_ = other.notAfter_;
  return *this;
}

PeerCertificate::~PeerCertificate() { X509_free(certificate_); }

void PeerCertificate::Describe() {
  if (!certificate_) return;
  subject_ = OneLine(X509_get_subject_name(certificate_));
  issuer_ = OneLine(X509_get_issuer_name(certificate_));
  notBefore_ = PrintTime(X509_get0_notBefore(certificate_));
  notAfter_ = PrintTime(X509_get0_notAfter(certificate_));
}

bool PeerCertificate::SameCertificate(const PeerCertificate& other) const {
  // Both sides must hold a certificate; two empty wrappers do not count as the same.
  return certificate_ && other.certificate_ && X509_cmp(certificate_, other.certificate_) == 0;
}

bool PeerCertificate::MatchesHost(const std::string& name) const {
  if (!certificate_) return false;
  unsigned char address[4];
  // A name that only a reverse lookup could give for an address proves nothing about the
  // server; an address is matched against the addresses the certificate names.
  if (::inet_pton(AF_INET, name.c_str(), address) == 1) return MatchesAddress(name, address);
  // Anything inet_pton does not read as IPv4, an IPv6 literal included, goes to the name check.
  return MatchesName(name);
}

bool PeerCertificate::MatchesAddress(const std::string& address, const unsigned char* bytes) const {
  GeneralNames names = AlternativeNames(certificate_);
  const int count = names ? sk_GENERAL_NAME_num(names.get()) : 0;
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    if (entry->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* ip = entry->d.iPAddress;
    char printed[INET6_ADDRSTRLEN] = "?";
    const int length = ASN1_STRING_length(ip);
    // Only 4- and 16-byte entries are printed for the trace; any other length is traced as "?".
    if (length == 4 || length == 16)
      ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), printed,
                  sizeof printed);
    LOGIN_TRACE_DEBUG(1, "Checking '%s' against alternative address: '%s'\n", address.c_str(),
                      printed);
    // Only 4-byte entries can match, since the caller passes the four bytes of an IPv4 address.
    if (length == 4 && std::memcmp(ASN1_STRING_get0_data(ip), bytes, 4) == 0) {
      LOGIN_TRACE_DEBUG(1, "Alternative address '%s' matched!\n", printed);
      return true;
    }
  }
  return false;
}

bool PeerCertificate::MatchesName(const std::string& name) const {
  if (GeneralNames names = AlternativeNames(certificate_)) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
      // Only DNS entries are compared here; address and other entry types are skipped.
      if (entry->type != GEN_DNS) continue;
      const std::string dns = AsText(entry->d.dNSName);
      LOGIN_TRACE_DEBUG(1, "Checking '%s' against alternative name: '%s'\n", name.c_str(),
                        dns.c_str());
      if (SameName(dns, name)) {
        LOGIN_TRACE_DEBUG(1, "Alternative name '%s'matched!\n", dns.c_str());
        return true;
      }
    }
  }
  // The common names are consulted whether or not alternative names were present.
  const X509_NAME* subject = X509_get_subject_name(certificate_);
  if (!subject) return false;
  // Starting from -1, each call finds the next common-name entry after the last one, so every CN
  // in the subject is tried until the index goes negative.
  for (int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, at);
    const std::string common = AsText(X509_NAME_ENTRY_get_data(entry));
    LOGIN_TRACE_DEBUG(1, "Checking '%s' against CN: '%s'\n", name.c_str(), common.c_str());
    if (SameName(common, name)) {
      LOGIN_TRACE_DEBUG(1, "Common Name (CN) '%s' matched!\n", common.c_str());
      return true;
    }
  }
  return false;
}
