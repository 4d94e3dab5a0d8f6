#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "login/greeting.h"
#include "login/line_reader.h"
#include "login/login_connection.h"
#include "login/login_link.h"
#include "login/sasl_session.h"

class TlsSocket;

namespace hvcb {

class PrivateTicketCache;
class TicketSource;

// Raised only by the constructor, when the SASL library cannot be started.
class HVLoginClientException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client of a cluster's login server. One object serves one login attempt:
//   Connect                 greeting, and STARTTLS when the server requires it, the caller
//                           asked for it, or the password would otherwise cross in clear text;
//   Authenticate            SASL (PLAIN, or GSSAPI with Kerberos tickets);
//   SendTerminalParameters  TERMPARMS, PARAM, SCREEN and END, answered with the render node.
// Operations never raise: they return false and leave an error code (login_errors.h) and, for
// error replies of the server, its code and text. Every failure that closes the connection
// returns the client to the "not connected" state.
class HVLoginClient : private LoginLink {
 public:
  enum State { kStateNotConnected = 1, kStateConnected = 2, kStateAuthenticated = 3 };

  HVLoginClient(const std::string& loginHost, int port, bool plainOnly, bool requestTls,
                bool renderTlsPreference, const std::string& service = "HOST",
                int timeoutSeconds = 10);
  ~HVLoginClient() override;
  HVLoginClient(const HVLoginClient&) = delete;
  HVLoginClient& operator=(const HVLoginClient&) = delete;

  // Empty or zero arguments keep the values given at construction. True at once when
  // already connected.
  bool Connect(const std::string& host = std::string(), int port = 0, int timeoutSeconds = 0);
  bool StartTls();
  bool Authenticate(const std::string& authname, const std::string& user,
                    const std::string& password);

  void SetTerminalHost(const std::string& host) { termHost_ = host; }
  void SetTerminalDisplay(const std::string& display) { termDisplay_ = display; }
  void SetTerminalType(int type) { terminalType_ = type; }
  void SetProtocolValue(int value) { protocolValue_ = value; }
  void SetSessionType(int type) { sessionType_ = type; }
  // A key already present keeps its first value; at most 20 parameters.
  void AddParameter(const std::string& key, const std::string& value);
  // At most 10 screens.
  void AddScreen(const std::string& name, long depth, long width, long height);
  bool SendTerminalParameters();
  void Close();

  int State() const { return state_; }
  int Error() const { return error_; }
  const char* ErrorText() const;
  const std::string& ServerText() const { return serverText_; }
  int ServerCode() const { return serverCode_; }
  // The greeting's host name (the SASL server name) and mechanism list.
  const std::string& ServerHost() const { return serverHost_; }
  const std::string& Mechanisms() const { return mechanisms_; }
  const std::string& SessionId() const { return sessionId_; }
  const std::string& RenderNode() const { return renderNode_; }
  const std::string& RenderPassword() const { return renderPassword_; }
  bool Shared() const { return shared_; }
  bool RenderTls() const { return renderTls_; }
  // The three values of a 251 reply, kept but not used.
  const std::vector<std::string>& AltReply() const { return altReply_; }
  // The TLS session after STARTTLS, for the server identity checks; null before.
  TlsSocket* Tls() const { return connection_.Tls(); }

  // How long each connect, read and write may wait. Whole seconds in normal use; tests use
  // shorter times.
  void SetTimeout(std::chrono::milliseconds timeout);
  // Where Kerberos tickets for GSSAPI come from (DefaultTicketSource unless set).
  void SetTicketSource(TicketSource* source) { tickets_ = source; }

 private:
  struct Screen {
    std::string name;
    long depth, width, height;
  };

  // LoginLink
  bool SendLine(const std::string& line) override;
  bool ReadReply(Reply* reply) override;
  void Fail(int error) override;
  void FailWithReply(const Reply& reply) override;

  bool OpenSocket();
  bool ReadGreeting();
  // Reads one line, setting the error and closing on failure.
  bool ReadLine(size_t maxLength, std::string* line);
  // Whether a password may be sent over this connection as it is now.
  bool ClearTextAllowedHere() const;
  bool GetKerberosTickets(const std::string& user, const std::string& password);
  // Points GSSAPI at the tickets of this login (a null cache: the ticket source left them
  // where GSSAPI looks by itself).
  bool UseTickets(std::unique_ptr<PrivateTicketCache> cache);
  // A failure of the Kerberos layer: the login goes on with PLAIN, error 15 standing until
  // the login succeeds or fails otherwise.
  bool FallBackToPlain();
  // Sends a request of the terminal description and reads its reply.
  bool SendRequest(const std::string& line, Reply* reply);
  bool StoreFinalReply(const Reply& reply);

  LoginConnection connection_;
  LineReader reader_;
  int state_ = kStateNotConnected;
  int error_ = 0;
  std::string serverText_;
  int serverCode_ = 0;
  SaslCredentials credentials_;
  // The tickets of this login (got with the password, or copied from the desktop logon's); the
  // SASL session refers to them and goes first.
  std::unique_ptr<PrivateTicketCache> ticketCache_;
  std::unique_ptr<SaslSession> sasl_;
  std::string loginHost_;
  std::string serverHost_;
  std::string service_;
  int port_;
  int timeoutMs_;
  unsigned saslFlags_ = 0;
  std::string mechanisms_;
  TlsFlag tlsFlag_ = TlsFlag::kAbsent;
  bool plainOnly_;
  bool requestTls_;
  bool renderTlsPreference_;
  bool renderTls_ = false;
  std::string termHost_;
  std::string termDisplay_;
  int terminalType_ = 2;
  int protocolValue_ = 1;
  int sessionType_ = 1;
  std::vector<Screen> screens_;
  std::vector<std::pair<std::string, std::string>> extraParams_;
  std::string sessionId_;
  std::string renderNode_;
  std::string renderPassword_;
  bool shared_ = false;
  std::vector<std::string> altReply_;
  TicketSource* tickets_;
};

}  // namespace hvcb
