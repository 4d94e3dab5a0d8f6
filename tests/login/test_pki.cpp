/*
 * Creates throwaway P-256 keys and X.509 v3 certificates with OpenSSL. Make builds each one from a
 * CertificateSpec, signing with the issuer's key or, with no issuer, with its own. TestCa keeps a
 * self-signed CA:TRUE root and issues from it, while IssueBy signs with any given Certificate. Pem
 * and KeyPem turn the results into PEM text through a memory BIO, and Reference hands out an extra
 * OpenSSL reference. Serial numbers come from one process-wide atomic counter.
 */
#include "test_pki.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace logintest {
namespace {

Key NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot make a test key");
  return Key(key, EVP_PKEY_free);
}

// The memory BIO's data is not NUL-terminated, so its length is used. The string copies the bytes
// before the caller frees the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) throw std::runtime_error("cannot make extension " + value);
  // X509_add_ext stores a copy, so the local extension is freed here.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

std::atomic<long> serial{1000};

// Signs with the issuer's key; a null issuer makes the certificate self-signed.
Certificate Make(const CertificateSpec& spec, const Certificate* issuer) {
  Certificate made;
  made.key = NewKey();
  X509* x = X509_new();
  made.certificate = X509Ptr(x, X509_free);
  // Version value 2 means X.509 v3, which the extensions below need.
  X509_set_version(x, 2);
  // serial++ hands out the old value: the first certificate gets 1000, the next 1001, even across
  // threads.
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Offsets in days become seconds. The defaults -1 and 30 make a certificate valid from a day ago
  // to 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), spec.validFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.validToDays * 86400);
  X509_set_pubkey(x, made.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Halvora tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  X509* signer = issuer ? issuer->certificate.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  AddExtension(x, signer, NID_basic_constraints, spec.isCa ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(x, signer, NID_subject_key_identifier, "hash");
  // keyid copies the signer's subject key identifier, so for a self-signed certificate the "hash"
  // identifier added on the line before must already be in place.
  AddExtension(x, signer, NID_authority_key_identifier, "keyid");
  std::string alternatives;
  for (const std::string& dns : spec.dnsNames)
    alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : spec.ipAddresses)
    alternatives += (alternatives.empty() ? "IP:" : ",IP:") + ip;
  if (!alternatives.empty()) AddExtension(x, signer, NID_subject_alt_name, alternatives);
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
  if (X509_sign(x, signingKey, EVP_sha256()) <= 0)
    throw std::runtime_error("cannot sign a test certificate");
  return made;
}

}  // namespace

std::string Certificate::Pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), certificate.get());
  return BioText(bio.get());
}

std::string Certificate::KeyPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio.get());
}

X509* Certificate::Reference() const {
  // The caller owns the added reference, while the shared_ptr keeps its own.
  X509_up_ref(certificate.get());
  return certificate.get();
}

TestCa::TestCa(const std::string& name) {
  CertificateSpec spec;
  spec.commonName = name;
  spec.isCa = true;
  spec.validToDays = 365;
  root_ = Make(spec, nullptr);
}

Certificate TestCa::Issue(const CertificateSpec& spec) const { return Make(spec, &root_); }

Certificate TestCa::IssueBy(const Certificate& issuer, const CertificateSpec& spec) {
  return Make(spec, &issuer);
}

Certificate SelfSigned(const CertificateSpec& spec) { return Make(spec, nullptr); }

// A failing ASSERT_TRUE returns from WriteFile only. The caller goes on running unless it checks
// for a fatal failure.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace logintest
