#pragma once

#include <openssl/bio.h>

// An OpenSSL BIO over a socket descriptor whose reads and writes never block and never raise
// SIGPIPE: a socket that is not ready reports "retry", so that TlsSocket can wait for it
// outside its lock, and a peer that went away gives an error instead of ending the process.
// The BIO does not close the descriptor. Null when OpenSSL cannot make the BIO.
BIO* NewSocketBio(int fd);
