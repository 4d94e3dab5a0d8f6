#include "login/peer_identity.h"

#include <openssl/x509_vfy.h>

#include <initializer_list>

#include "core/strings.h"
#include "login/peer_certificate.h"

namespace {

struct IdentityRow {
  PeerIdentity identity;
  long verifyResult;  // -1: not a verification result
  int stringId;
};

// One row per status; the first two have no verification result of their own.
constexpr IdentityRow kIdentities[] = {
    {kIdentityNoCertificate, -1, IDS_CERT_NO_CERTIFICATE},
    {kIdentityTrusted, X509_V_OK, IDS_CERT_TRUSTED},
    {kIdentityRevoked, X509_V_ERR_CERT_REVOKED, IDS_CERT_REVOKED},
    {kIdentityNotYetValid, X509_V_ERR_CERT_NOT_YET_VALID, IDS_CERT_NOT_YET_VALID},
    {kIdentityExpired, X509_V_ERR_CERT_HAS_EXPIRED, IDS_CERT_EXPIRED},
    {kIdentityInvalidCa, X509_V_ERR_INVALID_CA, IDS_CERT_INVALID_CA},
    {kIdentityUnknownCa, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, IDS_CERT_UNKNOWN_CA},
    {kIdentityUntrusted, X509_V_ERR_CERT_UNTRUSTED, IDS_CERT_UNTRUSTED},
    {kIdentitySelfSigned, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, IDS_CERT_SELF_SIGNED},
    {kIdentityUnknownError, -1, IDS_CERT_UNKNOWN_ERROR},
};

// Fills each "%s" of a string-table text in turn; "%%" is a percent sign. A translated text is
// data, so it never reaches printf, and a text with more "%s" than arguments gets empty ones.
std::string FillText(const std::string& format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next != arguments.end()) out += *next++;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

PeerIdentity IdentityFromVerifyResult(long result) {
  for (const IdentityRow& row : kIdentities)
    if (row.verifyResult == result) return row.identity;
  return kIdentityUnknownError;
}

int PeerIdentityStringId(PeerIdentity identity) {
  for (const IdentityRow& row : kIdentities)
    if (row.identity == identity) return row.stringId;
  return IDS_CERT_UNKNOWN_ERROR;
}

std::string PeerIdentityText(PeerIdentity identity) {
  return LoadString(PeerIdentityStringId(identity));
}

std::string IdentityQuestion(PeerIdentity identity) {
  return FillText(LoadString(IDS_CERT_CONTINUE_QUESTION), {PeerIdentityText(identity)});
}

std::string HostMismatchQuestion(const std::string& host, const PeerCertificate& certificate) {
  return FillText(LoadString(IDS_CERT_HOST_MISMATCH),
                  {host, certificate.Subject(), certificate.Issuer(), certificate.NotBefore(),
                   certificate.NotAfter()});
}

std::string CertificateQuestionCaption() { return LoadString(IDS_CERT_QUESTION_CAPTION); }
