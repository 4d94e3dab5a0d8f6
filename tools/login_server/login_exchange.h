// One login on one connection, from the greeting to the answer to END: the server's side of
// the cluster login protocol, with the faults the command line asks for.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "login_options.h"
#include "sasl_server.h"

namespace login_server {

// What every login of a server run shares.
struct ExchangeSetup {
  const LoginOptions* options = nullptr;
  SSL_CTX* tls = nullptr;  // null without a certificate
  std::string serverName;
  std::string greeting;  // the exact bytes sent first
  bool rawGreeting = false;
  std::string rfbPassword;
};

class LoginExchange {
 public:
  // Most requests one connection may make; a login needs about ten.
  static constexpr int kMaxRequests = 256;

  // Takes the connected socket; number counts the server's connections from 1.
  LoginExchange(const ExchangeSetup& setup, int number, int fd);

  // Serves the connection until the login is answered, the client leaves, a time-out passes
  // or the client misbehaves beyond repair; never throws for anything the client sends.
  void Run();

 private:
  enum class State { kGreeted, kAuthenticating, kAuthenticated, kFinished };
  using Words = std::vector<std::string>;

  // The handlers return false when the connection is to end.
  bool Handle(const std::string& line);
  bool OnStartTls();
  bool OnAuth(const Words& words);
  bool OnSasl(const Words& words);
  bool OnTermparms(const Words& words);
  bool OnParam(const Words& words);
  bool OnScreen(const Words& words);
  bool OnEnd();
  bool AfterSasl(SaslExchange::Result result, const std::string& challenge,
                 const std::string& error);
  // Applies --stall-at and --fail-at to the request of a step: true when they answered it,
  // with *goOn telling whether the connection goes on.
  bool Configured(Step step, bool* goOn);
  bool Offered(const std::string& mechanism) const;
  bool Reply(const std::string& text);
  void Log(const std::string& text) const;
  bool Finish(const std::string& why);

  const ExchangeSetup& setup_;
  const LoginOptions& options_;
  const int number_;
  const std::string localEnd_, peerEnd_;
  Channel channel_;
  State state_ = State::kGreeted;
  std::unique_ptr<SaslExchange> sasl_;
  std::string mechanism_;
  std::string outcome_;
};

}  // namespace login_server
