#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "login/peer_certificate.h"
#include "login/peer_identity.h"
#include "login/trust_store.h"
#include "session/tls_connection.h"

struct ssl_ctx_st;
struct ssl_st;

// The text of the render connection's failure when the system trust store cannot be loaded.
inline constexpr char kSystemTrustStoreFailed[] = "The system trust store could not be loaded!";

// Prepares OpenSSL once per process and writes "openssl initialized" to the login trace.
void TlsInitialise();
// Empties the calling thread's OpenSSL error queue into one text, one entry per line; the
// empty text when the queue was empty. Callers put it into their trace after a failure.
std::string TlsErrorText();

// One TLS client session over an already connected socket. The handshake never fails for
// certificate reasons: how far the server proved its identity is judged afterwards by the
// caller, from VerifyPeer and the host-name check of the peer certificate.
//
// Only TLS 1.2 and later are offered. The trust store holds what the caller loads: the
// system's (LoadDefaultCertificates) and the operator's certificate file (LoadCertificateFile).
//
// A session's update thread reads while its window thread writes. OpenSSL allows one call at a
// time on a session, so each call runs under the session's lock; the socket is never waited for
// under the lock, so a read waiting for the server never holds up a write the server waits for.
// The object keeps its own descriptor of the socket; the owner still closes the socket.
class TlsSocket : public TlsConnection {
 public:
  explicit TlsSocket(int socket);
  ~TlsSocket() override;  // sends close_notify when it can without waiting
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Adds the system's trust store (OpenSSL's default verify paths). False when neither the default
  // certificate file nor a default certificate folder exists.
  bool LoadDefaultCertificates();
  // Adds the certificates of a PEM file. False when the file does not exist
  // (the error queue stays empty) or when OpenSSL cannot read it (the reason stays queued).
  bool LoadCertificateFile(const std::string& path);
  // The session exists and the calling thread's OpenSSL error queue is empty.
  bool IsUsable() const;
  // Runs the handshake (once); true when connected.
  bool Connect();
  bool IsConnected() const { return connected_; }

  // Bytes moved; 0 when the peer closed; -1 on error, with errno EAGAIN when the time-out ran
  // out and EPROTO for a TLS failure.
  int Read(void* buffer, int length) override;
  int Peek(void* buffer, int length) override;
  int Write(const void* buffer, int length) override;

  // The server certificate of a connected session, made on first request; null when not
  // connected or when the server sent none. Lives as long as this object.
  const PeerCertificate* GetPeerCertificate();
  PeerIdentity VerifyPeer();

  // How long one wait for the socket may last; negative (the default) waits for ever.
  void SetTimeout(std::chrono::milliseconds timeout) {
    timeoutMs_ = static_cast<int>(timeout.count());
  }

 private:
  // Runs one OpenSSL call under the lock until it completes, waiting for the socket between
  // tries without the lock.
  template <typename Call>
  int Drive(Call call);
  bool WaitFor(short events) const;

  hvcb::TrustSources trust_;
  ssl_st* session_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::optional<PeerCertificate> peer_;
  std::mutex mutex_;
  std::atomic<int> timeoutMs_{-1};
};
