#include "tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace render_server {

std::unique_ptr<TlsServerContext> TlsServerContext::Load(const std::string& certificateFile,
                                                         const std::string& keyFile,
                                                         std::string* error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    *error = "cannot make a TLS context: " + TlsErrors();
    return nullptr;
  }
  // The viewer refuses anything older; the server offers nothing it would refuse.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A viewer that closes its window drops the connection without a TLS close alert; that is
  // the end of its session, not an error.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    *error = "cannot load the certificate " + certificateFile + " and key " + keyFile + ": " +
             TlsErrors();
    SSL_CTX_free(context);
    return nullptr;
  }
  return std::unique_ptr<TlsServerContext>(new TlsServerContext(context));
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(context_); }

}  // namespace render_server
