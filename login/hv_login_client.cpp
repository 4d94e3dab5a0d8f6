/*
 * Runs one login conversation with the login server over a single TCP socket. Connect opens the
 * socket, reads the greeting and settles whether STARTTLS runs. Authenticate builds a SASL session
 * and hands the exchange to SaslExchange, which talks back through the LoginLink overrides
 * SendLine, ReadReply and Fail. SendTerminalParameters sends the terminal description and keeps
 * END's answer. state_ gates each step, error_ keeps the last failure, and once sasl_ has a
 * security layer every line sent or read goes through it. Trace output masks passwords and
 * credentials.
 */
#include "login/hv_login_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "login/kerberos_tickets.h"
#include "login/login_errors.h"
#include "login/login_settings.h"
#include "login/login_trace.h"
#include "login/login_url.h"
#include "login/sasl_exchange.h"
#include "login/tls_socket.h"

namespace hvcb {
namespace {

// The greeting was read into 1016 bytes, terminator included.
constexpr size_t kMaxGreeting = 1015;
constexpr size_t kMaxScreens = 10;
constexpr size_t kMaxParameters = 20;
// Written into traces in place of the render password.
constexpr char kMask[] = "********";

// Mechanisms that send the password itself (base64 is no protection).
constexpr const char* kClearTextMechanisms[] = {"PLAIN", "LOGIN"};

// Exact, case-sensitive comparison of a single chosen mechanism name.
bool IsClearTextMechanism(const std::string& mechanism) {
  for (const char* name : kClearTextMechanisms)
    if (mechanism == name) return true;
  return false;
}

// Whether a login with this list may end in a clear-text mechanism: one of them is offered,
// or GSSAPI is, which falls back to PLAIN when Kerberos fails.
bool MayUseClearText(const std::string& mechanisms) {
  for (const char* name : kClearTextMechanisms)
    if (NamesMechanism(mechanisms, name)) return true;
  return NamesMechanism(mechanisms, "GSSAPI");
}

// What the trace may show of a request: AUTH and SASL lines carry credentials after the
// mechanism name.
std::string TraceableRequest(const std::string& line) {
  // A rfind at position 0 is a prefix test: any line starting with "SASL" is traced as the bare
  // word.
  if (line.rfind("SASL", 0) == 0) return "SASL";
  // "AUTH PLAIN secret" is traced as "AUTH PLAIN"; with no blank after the mechanism the whole
  // line is kept, since substr takes npos as "to the end".
  if (line.rfind("AUTH ", 0) == 0) return line.substr(0, line.find(' ', 5));
  return line;
}

// What the trace may show of a reply: the fourth field of a 250 reply is the RFB password.
std::string TraceableReply(const Reply& reply) {
  // Only a 250 reply with at least four fields is rewritten; every other reply is traced as its
  // raw line.
  if (!reply.Is("250") || reply.tokens.size() < 4) return reply.line;
  std::string shown;
  for (size_t i = 0; i < reply.tokens.size(); ++i) {
    if (i) shown += ' ';
    shown += i == 3 ? kMask : reply.tokens[i];
  }
  if (reply.tooManyTokens) shown += " ...";
  return shown;
}

// atoi gives 0 for non-numeric text, so "yes" reads false and "2" reads true.
bool NonZero(const std::string& token) { return std::atoi(token.c_str()) != 0; }

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats printf-style into a std::string in two passes. The first vsnprintf only measures and
// consumes its va_list, hence the copy for the second pass; a format error (negative length) gives
// an empty string.
std::string Printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed is n + 1 so the terminator lands in the string's own trailing slot and all n
  // characters are written.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

// The timeout is kept in milliseconds, so the default 10 seconds becomes 10000; tickets come from
// DefaultTicketSource until SetTicketSource changes them.
HVLoginClient::HVLoginClient(const std::string& loginHost, int port, bool plainOnly,
                             bool requestTls, bool renderTlsPreference, const std::string& service,
                             int timeoutSeconds)
    : loginHost_(loginHost),
      serverHost_(loginHost),
      service_(service),
      port_(port),
      timeoutMs_(timeoutSeconds * 1000),
      plainOnly_(plainOnly),
      requestTls_(requestTls),
      renderTlsPreference_(renderTlsPreference),
      tickets_(&DefaultTicketSource()) {
  // Cyrus SASL finds its plug-ins in the system's plug-in folder by itself; sockets need no
  // library start-up here.
  if (!SaslLibrary::Start()) throw HVLoginClientException("SASL library initialization failed");
  connection_.SetTimeoutMs(timeoutMs_);
}

// The SASL session refers to the ticket cache, so it is released before the cache.
HVLoginClient::~HVLoginClient() {
  connection_.Close();
  sasl_.reset();
  ticketCache_.reset();
  CloseTraceFile();
}

const char* HVLoginClient::ErrorText() const { return LoginErrorText(error_); }

void HVLoginClient::SetTimeout(std::chrono::milliseconds timeout) {
  // Stored as whole milliseconds in an int; the connection takes the new value at once, and
  // OpenSocket's connect wait reads timeoutMs_ later.
  timeoutMs_ = static_cast<int>(timeout.count());
  connection_.SetTimeoutMs(timeoutMs_);
}

void HVLoginClient::Close() {
  connection_.Close();
  // Buffered but unread bytes are dropped so nothing from this connection reaches a later one.
  reader_.Clear();
  state_ = kStateNotConnected;
}

// Every path that calls Fail ends the connection and returns to kStateNotConnected; the error code
// stays for Error().
void HVLoginClient::Fail(int error) {
  error_ = error;
  Close();
}

void HVLoginClient::FailWithReply(const Reply& reply) {
  // The server's code and text stay readable through ServerCode and ServerText after the
  // connection is closed.
  serverCode_ = reply.Code();
  serverText_ = reply.Text();
  Fail(kServerError);
}

// ---- lines ----

bool HVLoginClient::SendLine(const std::string& line) {
  LOGIN_TRACE_DEBUG(1, "sending: '%s'", TraceableRequest(line).c_str());
  std::string data = line;
  // Once SASL has negotiated a security layer, the line is encoded without its line end and CR LF
  // is appended to the encoded bytes.
  if (sasl_ && sasl_->LayerActive()) {
    if (const int result = sasl_->Encode(line, &data); result != SASL_OK) {
      LOGIN_TRACE_ERROR("SASL error encoding data: %s", SaslSession::ErrorText(result).c_str());
      // Only the error is recorded here; unlike a send failure, this path does not close the
      // connection.
      error_ = kSaslEncodeError;
      return false;
    }
  }
  // One write per line: a line end sent apart waits for the acknowledgement of the line itself
  // (Nagle's rule against the peer's delayed acknowledgement), tens of milliseconds a request.
  data += "\r\n";
  const LoginConnection::SendStatus status = connection_.Send(data.data(), data.size());
  if (status == LoginConnection::SendStatus::kOk) return true;
  if (status == LoginConnection::SendStatus::kTimedOut) {
    LOGIN_TRACE_ERROR("timed out sending to server");
    Fail(kTimeoutError);
  } else {
    LOGIN_TRACE_ERROR("error sending to server");
    Fail(kIoError);
  }
  return false;
}

bool HVLoginClient::ReadLine(size_t maxLength, std::string* line) {
  // With a SASL layer active, lines are read through the session's decoding; before that they are
  // read plain.
  const LineStatus status = sasl_ && sasl_->LayerActive()
                                ? reader_.ReadProtectedLine(connection_, *sasl_, maxLength, line)
                                : reader_.ReadLine(connection_, maxLength, line);
  switch (status) {
    case LineStatus::kOk:
      return true;
    case LineStatus::kTimedOut:
      LOGIN_TRACE_ERROR("timed out receiving from server");
      Fail(kTimeoutError);
      return false;
    case LineStatus::kTooLong:
      LOGIN_TRACE_ERROR("line from server longer than %zu bytes", maxLength);
      Fail(kReplyError);
      return false;
    case LineStatus::kDecodeFailed:
      LOGIN_TRACE_ERROR("sasl_decode: %s", sasl_ ? sasl_->ErrorDetail().c_str() : "");
      Fail(kSaslDecodeError);
      return false;
    // A closed connection and a read failure both end as kIoError below.
    case LineStatus::kClosed:
    case LineStatus::kFailed:
      break;
  }
  LOGIN_TRACE_ERROR("error receiving from server");
  Fail(kIoError);
  return false;
}

bool HVLoginClient::ReadReply(Reply* reply) {
  std::string line;
  // Replies are limited to LineReader::kMaxLine bytes, unlike the greeting's own limit.
  if (!ReadLine(LineReader::kMaxLine, &line)) return false;
  *reply = ParseReply(line);
  LOGIN_TRACE_DEBUG(1, "received: '%s'", TraceableReply(*reply).c_str());
  // Fields beyond the twentieth have no meaning in any reply; only the free text of an error
  // reply may run on.
  if (reply->tooManyTokens && !reply->IsErrorCode()) {
    LOGIN_TRACE_ERROR("too many fields in reply from server (more than %zu)", Reply::kMaxTokens);
    Fail(kReplyError);
    return false;
  }
  return true;
}

// ---- connecting ----

bool HVLoginClient::OpenSocket() {
  // Port 0 or anything above 65535 is refused before any lookup; nothing is open yet, so only the
  // error is set.
  if (port_ < 1 || port_ > 65535) {
    LOGIN_TRACE_ERROR("invalid login server port: %d", port_);
    error_ = kInvalidInput;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port travels as the service string so the returned address already carries it.
  const std::string service = std::to_string(port_);
  if (loginHost_.empty() ||
      ::getaddrinfo(loginHost_.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    LOGIN_TRACE_ERROR("could not get address for host: '%s'", loginHost_.c_str());
    error_ = kNotConnected;
    return false;
  }
  LOGIN_TRACE_DEBUG(8, "hostname looked up");
  // Only the first address from the lookup is tried; close-on-exec keeps the socket out of child
  // processes.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(found);
    LOGIN_TRACE_ERROR("could not create socket");
    error_ = kNotConnected;
    return false;
  }
  LOGIN_TRACE_DEBUG(8, "socket created");
  // Attaching before connect lets every later Fail close the descriptor; the earlier error paths
  // have nothing to close, so they set error_ without Fail.
  connection_.Attach(fd);
  // Requests and replies are short lines, each waited for: nothing is gained by holding one back.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Non-blocking mode makes connect return at once with EINPROGRESS, so poll can bound the wait by
  // timeoutMs_.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    LOGIN_TRACE_WARNING("error setting socket non-blocking");
  const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  // errno is saved before freeaddrinfo, which may change it.
  const int connectErrno = errno;
  ::freeaddrinfo(found);
  if (rc != 0 && connectErrno != EINPROGRESS) {
    LOGIN_TRACE_ERROR("error connecting to server: %s (%s)", loginHost_.c_str(),
                      std::strerror(connectErrno));
    Fail(kConnectionRefused);
    return false;
  }
  LOGIN_TRACE_DEBUG(8, "socket connected");
  // Reaching here with rc != 0 means the connect is still in progress.
  if (rc != 0) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    int ready;
    // A signal restarts poll with the full timeout.
    do ready = ::poll(&p, 1, timeoutMs_);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      LOGIN_TRACE_ERROR("error in select");
      Fail(kIoError);
      return false;
    }
    if (ready == 0) {
      LOGIN_TRACE_ERROR("connection timed out");
      Fail(kTimeoutError);
      return false;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // SO_ERROR carries the outcome of the pending connect; a failed getsockopt is reported through
    // its own errno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError != 0) {
      LOGIN_TRACE_ERROR("error connecting to server: %s (%s)", loginHost_.c_str(),
                        std::strerror(soError));
      Fail(kConnectionRefused);
      return false;
    }
    if (!(p.revents & (POLLIN | POLLOUT))) {
      LOGIN_TRACE_ERROR("this should not happen: select returned positive but no fd's were set");
      Fail(kIoError);
      return false;
    }
  }
  // Blocking mode is restored for the line reads and writes, which rely on the connection's own
  // timeout.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    LOGIN_TRACE_WARNING("error setting socket blocking");
  LOGIN_TRACE_DEBUG(8, "socket options set");
  return true;
}

bool HVLoginClient::ReadGreeting() {
  std::string line;
  // The greeting has its own 1015-byte limit.
  if (!ReadLine(kMaxGreeting, &line)) return false;
  LOGIN_TRACE_DEBUG(1, "received: '%s'", line.c_str());
  Greeting greeting;
  if (const std::optional<GreetingFault> fault = ParseGreeting(line, &greeting)) {
    LOGIN_TRACE_ERROR("%s", fault->trace);
    Fail(fault->error);
    return false;
  }
  LOGIN_TRACE_DEBUG(8, "got server hello");
  // The greeting's host replaces the typed one as the name the SASL session is created with.
  serverHost_ = greeting.host;
  LOGIN_TRACE_DEBUG(8, "found server hostname");
  mechanisms_ = greeting.mechanisms;
  LOGIN_TRACE_DEBUG(8, "parsed mechanisms");
  LOGIN_TRACE_DEBUG(1, "mechs: %s", mechanisms_.c_str());
  tlsFlag_ = greeting.tls;
  if (tlsFlag_ != TlsFlag::kAbsent)
    LOGIN_TRACE_DEBUG(1, "greeting tls flag: %s", greeting.tlsFlagText.c_str());
  return true;
}

bool HVLoginClient::Connect(const std::string& host, int port, int timeoutSeconds) {
  if (state_ != kStateNotConnected) return true;
  if (!host.empty()) loginHost_ = serverHost_ = host;
  if (port != 0) port_ = port;
  if (timeoutSeconds > 0) SetTimeout(std::chrono::seconds(timeoutSeconds));
  if (!OpenSocket() || !ReadGreeting()) return false;

  // OPTIONAL with mechanisms "GSSAPI" turns TLS on unasked, since GSSAPI may fall back to PLAIN;
  // REQUIRED forces it; DISABLED or no flag fails only when TLS was asked for.
  switch (tlsFlag_) {
    case TlsFlag::kRequired:
      requestTls_ = true;
      break;
    case TlsFlag::kOptional:
      // A password must not cross the network in clear text: when the server can do TLS and
      // the login may send one, TLS is used whether or not the user asked for it.
      if (!requestTls_ && MayUseClearText(mechanisms_)) {
        LOGIN_TRACE_DEBUG(1, "using TLS/SSL so that no password is sent in clear text");
        requestTls_ = true;
      }
      break;
    case TlsFlag::kDisabled:
    case TlsFlag::kAbsent:
      if (requestTls_) {
        LOGIN_TRACE_ERROR("TLS/SSL requested but not offered by server");
        Fail(kTlsNotAvailable);
        return false;
      }
      break;
  }
  LOGIN_TRACE_DEBUG(1, "request_login_tls: %i", requestTls_ ? 1 : 0);
  state_ = kStateConnected;
  LOGIN_TRACE_DEBUG(8, "connected: fd=%d", connection_.Socket());
  // state_ is already kStateConnected, which StartTls requires.
  return requestTls_ ? StartTls() : true;
}

bool HVLoginClient::StartTls() {
  if (state_ != kStateConnected || !connection_.IsOpen()) {
    error_ = kNotConnected;
    return false;
  }
  if (!SendLine("STARTTLS")) return false;
  Reply reply;
  if (!ReadReply(&reply)) return false;
  if (reply.tokens.empty()) {
    LOGIN_TRACE_ERROR("error in reply from server: %s", reply.line.c_str());
    Fail(kReplyError);
    return false;
  }
  if (!reply.Is("220")) {
    LOGIN_TRACE_ERROR("Bad reply to STARTTLS: %s", reply.line.c_str());
    Fail(kReplyError);
    return false;
  }
  // Bytes that came in plain after the reply would pass for protected ones.
  if (reader_.Pending() > 0) {
    LOGIN_TRACE_ERROR("server sent %zu bytes before the TLS/SSL handshake", reader_.Pending());
    Fail(kReplyError);
    return false;
  }
  LOGIN_TRACE_DEBUG(1, "In start-tls mode");
  // Any earlier TLS session on the connection is dropped before a new one is built on the same
  // socket.
  connection_.DropTls();
  auto tls = std::make_unique<TlsSocket>(connection_.Socket());
  if (!tls->IsUsable()) {
    LOGIN_TRACE_ERROR("TLS/SSL init failed: %s", TlsErrorText().c_str());
    Fail(kTlsInitFailed);
    return false;
  }
  tls->LoadDefaultCertificates();
  // A missing extra certificate file is only traced; the usability check below still decides.
  if (!tls->LoadCertificateFile(OperatorCertificateFile()))
    LOGIN_TRACE_DEBUG(0, "Could not read extra certificates");
  if (!tls->IsUsable()) {
    LOGIN_TRACE_ERROR("Failed to set TLS/SSL root certificate: %s", TlsErrorText().c_str());
    Fail(kTlsInitFailed);
    return false;
  }
  // The connection takes ownership; Tls() exposes it from here on.
  connection_.UseTls(std::move(tls));
  if (!connection_.Tls()->Connect()) {
    LOGIN_TRACE_ERROR("TLS/SSL handshake failed: %s", TlsErrorText().c_str());
    Fail(kTlsHandshakeFailed);
    return false;
  }
  const PeerIdentity identity = connection_.Tls()->VerifyPeer();
  LOGIN_TRACE_DEBUG(0, "Peer certificate verification status: %i", identity);
  // An untrusted certificate is only traced and StartTls still succeeds; identity checks are left
  // to callers of Tls().
  if (identity != kIdentityTrusted)
    LOGIN_TRACE_ERROR("Peer certificate verification failed: %i", identity);
  return true;
}

// ---- authentication ----

bool HVLoginClient::ClearTextAllowedHere() const {
  // True when the link is under TLS or the settings allow clear-text passwords at all.
  return connection_.Tls() != nullptr || ClearTextPasswordsAllowed();
}

bool HVLoginClient::GetKerberosTickets(const std::string& user, const std::string& password) {
  if (password.empty()) {
    std::string ssoUser, ssoRealm;
    std::unique_ptr<PrivateTicketCache> logonTickets;
    // Single sign-on: the desktop logon's tickets serve when they are the user's own.
    if (tickets_->ImportLogonTickets(&ssoUser, &ssoRealm, &logonTickets) &&
        user.compare(0, ssoUser.size(), ssoUser) == 0) {
      credentials_.realm = ssoRealm;
      return UseTickets(std::move(logonTickets));
    }
  }
  PasswordTickets tickets;
  const int result = tickets_->GetTicketsWithPassword(user, password, &tickets);
  // The realm is recorded even when getting tickets failed.
  credentials_.realm = tickets.realm;
  if (result == kNoError) return UseTickets(std::move(tickets.cache));
  // A Kerberos failure continues with PLAIN; any other code ends the login.
  if (result == kKerberosError) return FallBackToPlain();
  Fail(result);
  return false;
}

bool HVLoginClient::UseTickets(std::unique_ptr<PrivateTicketCache> cache) {
  // A null cache means the tickets sit where GSSAPI looks by itself, so there is nothing to point
  // it at.
  if (!cache) return true;
  std::string error;
  if (!sasl_->UseKerberosCache(cache->Name(), &error)) {
    LOGIN_TRACE_ERROR("gss_acquire_cred_from: %s", error.c_str());
    return FallBackToPlain();
  }
  // The cache is kept only after SASL has accepted it, so it lives as long as the session that
  // uses it.
  ticketCache_ = std::move(cache);
  return true;
}

bool HVLoginClient::FallBackToPlain() {
  // The Kerberos error stays in error_ while the login continues; a successful Authenticate resets
  // it to kNoError.
  error_ = kKerberosError;
  mechanisms_ = "PLAIN";
  return true;
}

bool HVLoginClient::Authenticate(const std::string& authname, const std::string& user,
                                 const std::string& password) {
  if (state_ != kStateConnected || !connection_.IsOpen()) {
    error_ = kNotConnected;
    return false;
  }
  // Realms are upper-cased in both names before the SASL session copies the credentials.
  credentials_.authname = UpperCaseRealm(authname);
  credentials_.user = UpperCaseRealm(user);
  credentials_.password = password;

  sasl_ = std::make_unique<SaslSession>(credentials_);
  if (const int result = sasl_->Create(service_, serverHost_, saslFlags_); result != SASL_OK) {
    LOGIN_TRACE_ERROR("sasl_client_new: %s", SaslSession::ErrorText(result).c_str());
    sasl_.reset();
    Fail(kLocalAuthError);
    return false;
  }
  // plainOnly narrows the list to PLAIN only when the server offers PLAIN; otherwise the list is
  // left as it is.
  if (plainOnly_ && NamesMechanism(mechanisms_, "PLAIN")) mechanisms_ = "PLAIN";
  if (NamesMechanism(mechanisms_, "GSSAPI") && !GetKerberosTickets(credentials_.user, password))
    return false;
  // Checked again because a Kerberos fallback may have replaced the list with "PLAIN"; mutual
  // authentication is asked for only while GSSAPI is still listed.
  const unsigned securityFlags = NamesMechanism(mechanisms_, "GSSAPI") ? SASL_SEC_MUTUAL_AUTH : 0;
  LOGIN_TRACE_DEBUG(1, "authname: %s", credentials_.authname.c_str());
  sasl_->SetSecurityProperties(securityFlags);

  SaslExchange exchange(*sasl_, *this);
  if (!exchange.Start(mechanisms_)) return false;
  // Checked after Start has chosen the mechanism and before Run: PLAIN or LOGIN without TLS, and
  // without the setting that allows it, ends the login.
  if (IsClearTextMechanism(exchange.Mechanism()) && !ClearTextAllowedHere()) {
    LOGIN_TRACE_ERROR("%s would send the password in clear text: the server offers no TLS/SSL",
                      exchange.Mechanism().c_str());
    Fail(kClearTextRefused);
    return false;
  }
  if (!exchange.Run()) return false;

  state_ = kStateAuthenticated;
  // A failure to read the negotiated security strength is only traced and does not undo the
  // authentication.
  if (const int result = sasl_->ReadSecurityStrength(); result != SASL_OK)
    LOGIN_TRACE_ERROR("sasl_getprop: %s", SaslSession::ErrorText(result).c_str());
  error_ = kNoError;
  return true;
}

// ---- terminal description ----

void HVLoginClient::AddParameter(const std::string& key, const std::string& value) {
  // A repeated key is dropped silently, keeping its first value; past 20 entries new keys are
  // dropped with a trace line.
  for (const auto& parameter : extraParams_)
    if (parameter.first == key) return;
  if (extraParams_.size() >= kMaxParameters) {
    LOGIN_TRACE_ERROR("static capacity of extra_params reached");
    return;
  }
  extraParams_.emplace_back(key, value);
}

void HVLoginClient::AddScreen(const std::string& name, long depth, long width, long height) {
  // An eleventh screen is dropped with a trace line.
  if (screens_.size() >= kMaxScreens) {
    LOGIN_TRACE_ERROR("static capacity of screens reached");
    return;
  }
  screens_.push_back({name, depth, width, height});
}

bool HVLoginClient::StoreFinalReply(const Reply& reply) {
  const std::vector<std::string>& t = reply.tokens;
  // A 250 reply maps fields 1 to 5 to session id, render node, render password, shared and render
  // TLS: "250 s1 n7 pw 1 0" gives shared true and render TLS false.
  if (reply.Is("250")) {
    if (t.size() >= 2) sessionId_ = t[1];
    if (t.size() >= 3) {
      // Missing fields are traced as empty strings.
      auto at = [&t](size_t i) { return i < t.size() ? t[i].c_str() : ""; };
      LOGIN_TRACE_DEBUG(
          1, "tokens[0]=%s, tokens[1]=%s, tokens[2]=%s, tokens[3]=%stokens[4]=%s tokens[5]=%s",
          at(0), at(1), at(2), t.size() > 3 ? kMask : "", at(4), at(5));
      renderNode_ = t[2];
      if (t.size() >= 4) renderPassword_ = t[3];
      if (t.size() >= 5) shared_ = NonZero(t[4]);
      // The TLS field is read only when the reply has exactly six fields.
      if (t.size() == 6) renderTls_ = NonZero(t[5]);
    }
    return true;
  }
  if (reply.Is("251")) {
    // Up to three fields after the 251 code are kept; a bare "251" keeps none.
    altReply_.assign(t.begin() + 1,
                     t.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(t.size(), 4)));
    return true;
  }
  // Any other reply code fails with the server's code and text.
  FailWithReply(reply);
  return false;
}

bool HVLoginClient::SendRequest(const std::string& line, Reply* reply) {
  // A request too long for the line limit is refused before anything is sent.
  if (line.size() > LineReader::kMaxLine) {
    LOGIN_TRACE_ERROR("request longer than %zu bytes", LineReader::kMaxLine);
    Fail(kInvalidInput);
    return false;
  }
  return SendLine(line) && ReadReply(reply);
}

bool HVLoginClient::SendTerminalParameters() {
  Reply reply;
  // The first form adds the render TLS preference as 1 or 0.
  if (!SendRequest(
          Printed("TERMPARMS %s %s %d %d %d %d", termHost_.c_str(), termDisplay_.c_str(),
                  terminalType_, protocolValue_, sessionType_, renderTlsPreference_ ? 1 : 0),
          &reply))
    return false;
  // An older server knows TERMPARMS without the TLS preference; its answer to that form is not
  // looked at.
  if (!reply.Is("200") &&
      !SendRequest(Printed("TERMPARMS %s %s %d %d %d", termHost_.c_str(), termDisplay_.c_str(),
                           terminalType_, protocolValue_, sessionType_),
                   &reply))
    return false;
  // Requests are built first, parameters before screens, each in the order added.
  std::vector<std::string> requests;
  for (const auto& [key, value] : extraParams_)
    requests.push_back(Printed("PARAM %s %s", key.c_str(), value.c_str()));
  for (const Screen& screen : screens_)
    requests.push_back(Printed("SCREEN %s %ld %ld %ld", screen.name.c_str(), screen.depth,
                               screen.width, screen.height));
  for (const std::string& request : requests) {
    if (!SendRequest(request, &reply)) return false;
    // Every PARAM and SCREEN must be answered with 200; any other reply ends the login with the
    // server's code and text.
    if (!reply.Is("200")) {
      FailWithReply(reply);
      return false;
    }
  }
  // END's reply carries the session and render node, or a 251.
  return SendRequest("END", &reply) && StoreFinalReply(reply);
}

}  // namespace hvcb
