#include "tls_server.h"

#include <openssl/err.h>

namespace login_server {

namespace {

// An encrypted key would make OpenSSL prompt on the terminal; refuse it instead.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

TlsContext MakeTlsServerContext(const std::string& certFile, const std::string& keyFile,
                                int minVersion, int maxVersion, std::string* error) {
  ERR_clear_error();
  TlsContext context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    *error = "cannot make a TLS context: " + TlsErrors();
    return nullptr;
  }
  SSL_CTX_set_default_passwd_cb(context.get(), NoPassphrase);
  const std::string key = keyFile.empty() ? certFile : keyFile;
  if (SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1) {
    *error = "cannot load the certificate " + certFile + ": " + TlsErrors();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "cannot load the key " + key + ": " + TlsErrors();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    *error = "the key " + key + " does not belong to the certificate: " + TlsErrors();
    return nullptr;
  }
  // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0; a server capped below 1.2 exists
  // to show that a client refuses it, so it must be able to offer those versions at all.
  const bool legacy =
      (minVersion && minVersion < TLS1_2_VERSION) || (maxVersion && maxVersion < TLS1_2_VERSION);
  if (legacy) {
    SSL_CTX_set_security_level(context.get(), 0);
    if (SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0") != 1) {
      *error = "cannot allow the old ciphers: " + TlsErrors();
      return nullptr;
    }
    if (!minVersion) minVersion = TLS1_VERSION;
  }
  if ((minVersion && SSL_CTX_set_min_proto_version(context.get(), minVersion) != 1) ||
      (maxVersion && SSL_CTX_set_max_proto_version(context.get(), maxVersion) != 1)) {
    *error = "cannot limit the TLS versions: " + TlsErrors();
    return nullptr;
  }
  // One handshake per connection; nothing is gained from resumption in a test server.
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(context.get(), 0);
  return context;
}

}  // namespace login_server
