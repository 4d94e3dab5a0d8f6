// One client connection of the login server: request lines in, reply lines out, over plain
// TCP, over TLS after STARTTLS, and through the SASL security layer when authentication
// negotiated one. Every wait is bounded by the time-out, every line by a length limit, so that
// a hostile client can neither hold the server nor make it grow without end.
#pragma once

#include <openssl/ssl.h>
#include <sasl/sasl.h>

#include <chrono>
#include <string>
#include <string_view>

namespace login_server {

class Channel {
 public:
  // Longest request line accepted, line end not counted; the login client's own line buffer
  // is 8 KiB, GSSAPI tokens in base64 stay well below this.
  static constexpr size_t kMaxLine = 16384;
  // Longest security-layer frame accepted (the maxbufsize this server announces to SASL).
  static constexpr unsigned kMaxFrame = 65536;

  enum class Status { kOk, kClosed, kTimedOut, kTooLong, kFailed };

  // Takes the connected socket and closes it when destroyed.
  Channel(int fd, int timeoutSeconds);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One request line without its line end (CR LF, or a bare LF).
  Status ReadLine(std::string* line, std::string* error);
  // The text and CR LF; with a security layer the text goes through sasl_encode and the CR LF
  // after it stays plain, as the login client expects.
  Status WriteLine(std::string_view text, std::string* error);
  // Bytes exactly as given, for a raw greeting.
  Status WriteRaw(std::string_view bytes, std::string* error);

  // The server side of the TLS handshake, right after the 220 to STARTTLS. Bytes the client
  // sent before the handshake came in the clear and must not pass for protected ones; they
  // are dropped and counted in *dropped.
  Status StartTls(SSL_CTX* context, size_t* dropped, std::string* error);
  bool Secure() const { return ssl_ != nullptr; }
  std::string TlsSummary() const;

  // From the next line on, every line passes through this SASL connection's security layer.
  void UseSecurityLayer(sasl_conn_t* sasl) { sasl_ = sasl; }

  // Reads and drops whatever comes until the client closes or the time-out passes.
  Status Stall();

 private:
  Status ReadPlainLine(std::string* line, bool* complete);
  Status ReadLayerLine(std::string* line, bool* complete, std::string* error);
  Status Fill(std::string* error);
  Status Send(std::string_view bytes, std::string* error);
  Status Wait(short events);
  void StartClock();

  int fd_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  SSL* ssl_ = nullptr;
  bool tlsBroken_ = false;  // after a fatal TLS error no close_notify may be sent
  sasl_conn_t* sasl_ = nullptr;
  std::string buffer_;   // received, not yet taken
  std::string decoded_;  // the part of a security-layer line decoded so far
};

const char* StatusText(Channel::Status status);

}  // namespace login_server
