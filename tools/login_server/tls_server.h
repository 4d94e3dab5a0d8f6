// The server side of STARTTLS: one OpenSSL context with the certificate and key, shared by
// every connection.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "server_support/tls_errors.h"

namespace login_server {

struct TlsContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// A server context with the certificate chain and the key loaded and matched. minVersion and
// maxVersion are OpenSSL protocol version numbers, 0 for the library's own limit. Null with
// *error set on failure.
TlsContext MakeTlsServerContext(const std::string& certFile, const std::string& keyFile,
                                int minVersion, int maxVersion, std::string* error);

using server_support::TlsErrors;

}  // namespace login_server
