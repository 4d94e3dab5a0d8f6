#ifndef HALVORA_LOGIN_TRUST_STORE_H_
#define HALVORA_LOGIN_TRUST_STORE_H_

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

namespace hvcb {

struct CertificateFile;

// What a TLS client trusts: the system's certificates (OpenSSL's default bundle file and
// certificate folders, or SSL_CERT_FILE and SSL_CERT_DIR where set) and any certificate files
// of the operator. Connections that trust the same sources share one store, built once, and a
// file is read again only when it changes: the system bundle holds well over a hundred
// certificates, and reading it into a fresh store cost every login more than its whole
// exchange on a fast network.
class TrustSources {
 public:
  TrustSources();
  ~TrustSources();

  // False when neither the system's bundle file nor one of its certificate folders exists.
  bool AddSystem();
  // False when the file does not exist (nothing is queued) or holds no readable certificate
  // (the reason stays in the thread's OpenSSL error queue).
  bool AddFile(const std::string& path);
  bool Empty() const { return !system_ && files_.empty(); }
  // The store for these sources, shared with every other client that trusts the same; the
  // caller owns one reference. Null when it cannot be made.
  X509_STORE* Store() const;

 private:
  bool system_ = false;
  std::string systemFolders_;
  std::vector<std::shared_ptr<const CertificateFile>> files_;
};

}  // namespace hvcb

#endif  // HALVORA_LOGIN_TRUST_STORE_H_
