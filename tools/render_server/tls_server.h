// The server's side of TLS: one context made from a certificate and key file, shared by every
// connection the server accepts.
#pragma once

#include <memory>
#include <string>

#include "server_support/tls_errors.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace render_server {

class TlsServerContext {
 public:
  // Loads the PEM certificate chain and the private key; nothing with *error set when either
  // cannot be read or they do not belong together.
  static std::unique_ptr<TlsServerContext> Load(const std::string& certificateFile,
                                                const std::string& keyFile, std::string* error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  SSL_CTX* Get() const { return context_; }

 private:
  explicit TlsServerContext(SSL_CTX* context) : context_(context) {}
  SSL_CTX* context_;
};

using server_support::TlsErrors;

}  // namespace render_server
