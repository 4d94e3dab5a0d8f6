/*
 * Runs one client login over a Channel. Run sends the greeting and then loops: it reads a line and
 * passes it to Handle, which picks a command handler. Each handler returns whether the exchange
 * goes on. Finish keeps the first reason to stop and always returns false, so handlers can return
 * it directly. state_ moves from greeted to authenticating to authenticated to finished; a failed
 * or aborted authentication drops it back to greeted. Before its own checks, each handler asks
 * Configured whether the options replace that step with a stall or a scripted failure reply.
 */
#include "login_exchange.h"

#include <cerrno>
#include <cstdlib>

#include "listener.h"
#include "log.h"
#include "protocol.h"

namespace login_server {

namespace {

// The whole text must be a base-10 number in range, at most 10 characters long; strtol also
// accepts a leading sign. Example: "65536" fails against a maximum of 65535.
bool Number(const std::string& text, long min, long max) {
  if (text.empty() || text.size() > 10) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  return !errno && !*end && v >= min && v <= max;
}

// Request lines are text; a control character other than a tab means a confused or hostile
// client.
bool PlainText(const std::string& line) {
  // Tab is the only control character allowed; DEL is refused too.
  for (const char c : line)
    if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) return false;
  return true;
}

}  // namespace

// Both socket ends are read before the Channel takes over the descriptor.
LoginExchange::LoginExchange(const ExchangeSetup& setup, int number, int fd)
    : setup_(setup),
      options_(*setup.options),
      number_(number),
      localEnd_(LocalEnd(fd)),
      peerEnd_(PeerEnd(fd)),
      channel_(fd, setup.options->timeoutSeconds) {}

void LoginExchange::Log(const std::string& text) const {
  LogLine("login " + std::to_string(number_) + ": " + text);
}

bool LoginExchange::Finish(const std::string& why) {
  // Only the first reason is kept, so a later failure while replying cannot hide why the exchange
  // ended.
  if (outcome_.empty()) outcome_ = why;
  return false;
}

bool LoginExchange::Reply(const std::string& text) {
  // The reply is logged before it is sent, so the log shows it even when sending fails.
  Log("-> " + DescribeReply(text));
  std::string error;
  const Channel::Status status = channel_.WriteLine(text, &error);
  if (status == Channel::Status::kOk) return true;
  return Finish(std::string("cannot send the reply: ") + StatusText(status) +
                (error.empty() ? "" : ": " + error));
}

// Returns true when the options took over the step; *goOn then says whether to continue. A stall
// always ends the exchange. A scripted failure reply lets it continue, except at the greeting and
// at END, where it ends once the reply is sent.
bool LoginExchange::Configured(Step step, bool* goOn) {
  if (options_.stallAt == step) {
    Log(std::string("stalling at ") + StepName(step));
    const Channel::Status status = channel_.Stall();
    *goOn = Finish(status == Channel::Status::kClosed
                       ? "the client closed the connection during the stall"
                       : std::string("the stall ended: ") + StatusText(status));
    return true;
  }
  if (const Failure* failure = options_.FailureAt(step)) {
    const bool sent =
        Reply(std::to_string(failure->code) + (failure->text.empty() ? "" : " " + failure->text));
    *goOn = sent;
    if (sent && (step == Step::kGreeting || step == Step::kEnd))
      *goOn = Finish(std::string("refused at ") + StepName(step) + " as configured");
    return true;
  }
  return false;
}

void LoginExchange::Run() {
  std::string peer = peerEnd_;
  if (const size_t semicolon = peer.find(';'); semicolon != std::string::npos)
    peer[semicolon] = ':';
  Log("connection from " + peer);
  bool goOn = true;
  if (!Configured(Step::kGreeting, &goOn)) {
    std::string error;
    Channel::Status status;
    if (setup_.rawGreeting) {
      Log("-> [greeting file, " + std::to_string(setup_.greeting.size()) + " bytes] " +
          Printable(setup_.greeting, 120));
      status = channel_.WriteRaw(setup_.greeting, &error);
    } else {
      // The last two bytes of the stored greeting are cut off because WriteLine appends CR LF
      // itself.
      const std::string line = setup_.greeting.substr(0, setup_.greeting.size() - 2);
      Log("-> " + DescribeReply(line));
      status = channel_.WriteLine(line, &error);
    }
    if (status != Channel::Status::kOk)
      goOn = Finish(std::string("cannot send the greeting: ") + StatusText(status));
  }
  int requests = 0;
  while (goOn) {
    std::string line, error;
    const Channel::Status status = channel_.ReadLine(&line, &error);
    if (status == Channel::Status::kTooLong) {
      // The 500 is attempted but its result does not matter; the exchange ends either way.
      Reply("500 Line too long");
      goOn = Finish("the client sent a line that is too long");
    } else if (status == Channel::Status::kTimedOut) {
      goOn = Finish("timed out waiting for a request");
    } else if (status != Channel::Status::kOk) {
      goOn = Finish(StatusText(status) + (error.empty() ? std::string() : ": " + error));
    } else {
      Log("<- " + DescribeRequest(line));
      // Every line read counts, invalid ones included, so a client cannot loop forever on bad
      // requests.
      if (++requests > kMaxRequests) {
        Reply("421 Too many requests");
        goOn = Finish("too many requests");
      } else {
        goOn = Handle(line);
      }
    }
  }
  Log("ended: " + outcome_);
}

bool LoginExchange::Handle(const std::string& line) {
  if (!PlainText(line)) return Reply("500 Control characters in request");
  const Words words = SplitWords(line);
  if (words.empty()) return Reply("500 Empty request");
  const std::string& command = words[0];
  // Any command other than SASL during an authentication aborts it and answers 503; the command
  // itself does not run.
  if (state_ == State::kAuthenticating && !IsCommand(command, "SASL")) {
    sasl_.reset();
    state_ = State::kGreeted;
    return Reply("503 Authentication aborted");
  }
  if (IsCommand(command, "STARTTLS")) return OnStartTls();
  if (IsCommand(command, "AUTH")) return OnAuth(words);
  if (IsCommand(command, "SASL")) return OnSasl(words);
  if (IsCommand(command, "TERMPARMS")) return OnTermparms(words);
  if (IsCommand(command, "PARAM")) return OnParam(words);
  if (IsCommand(command, "SCREEN")) return OnScreen(words);
  if (IsCommand(command, "END")) return OnEnd();
  return Reply("500 Unknown command");
}

bool LoginExchange::OnStartTls() {
  bool goOn;
  if (Configured(Step::kStartTls, &goOn)) return goOn;
  if (state_ != State::kGreeted) return Reply("503 STARTTLS only before authentication");
  if (channel_.Secure()) return Reply("503 TLS already active");
  const TlsPolicy tls = options_.EffectiveTls();
  if (!setup_.tls || (tls != TlsPolicy::kRequired && tls != TlsPolicy::kOptional))
    return Reply("454 TLS not available");
  // The 220 goes out in the clear before the handshake. A configured handshake step then replaces
  // StartTls.
  if (!Reply("220 Ready to start TLS")) return false;
  if (Configured(Step::kTlsHandshake, &goOn)) return goOn;
  size_t dropped = 0;
  std::string error;
  const Channel::Status status = channel_.StartTls(setup_.tls, &dropped, &error);
  if (dropped) Log("dropped " + std::to_string(dropped) + " bytes sent before the TLS handshake");
  // A failed handshake always ends the exchange, because the channel's TLS state is gone.
  if (status != Channel::Status::kOk)
    return Finish(std::string("TLS handshake failed: ") + StatusText(status) +
                  (error.empty() ? "" : ": " + error));
  Log("TLS established: " + channel_.TlsSummary());
  return true;
}

bool LoginExchange::Offered(const std::string& mechanism) const {
  // Each word of the configured mechanism list is tried in turn with IsCommand.
  for (const std::string& offered : SplitWords(options_.mechanisms))
    if (IsCommand(mechanism, offered.c_str())) return true;
  return false;
}

bool LoginExchange::OnAuth(const Words& words) {
  bool goOn;
  if (Configured(Step::kAuth, &goOn)) return goOn;
  if (state_ != State::kGreeted) return Reply("503 Already authenticated");
  if (options_.EffectiveTls() == TlsPolicy::kRequired && !channel_.Secure())
    return Reply("530 Must issue a STARTTLS command first");
  if (words.size() < 2 || words.size() > 3)
    return Reply("501 Syntax: AUTH mechanism [initial-response]");
  if (!Offered(words[1])) return Reply("505 Mechanism not offered");
  std::string initial;
  // A third word is decoded as the initial response. Without one, Start gets nullptr, so an empty
  // response stays distinct from none.
  if (words.size() == 3 && !DecodeBase64(words[2], &initial))
    return Reply("501 Invalid base64 data");
  sasl_ = std::make_unique<SaslExchange>();
  std::string error, challenge;
  // A failure to open the SASL connection is logged, and the client gets only a temporary failure
  // reply.
  if (!sasl_->Open(options_.service, setup_.serverName, localEnd_, peerEnd_, options_.maxSsf,
                   &error)) {
    Log(error);
    sasl_.reset();
    return Reply("454 Temporary authentication failure");
  }
  mechanism_ = words[1];
  const SaslExchange::Result result =
      sasl_->Start(mechanism_, words.size() == 3 ? &initial : nullptr, &challenge, &error);
  return AfterSasl(result, challenge, error);
}

bool LoginExchange::OnSasl(const Words& words) {
  bool goOn;
  if (Configured(Step::kSasl, &goOn)) return goOn;
  if (state_ != State::kAuthenticating) return Reply("503 No authentication in progress");
  std::string response, challenge, error;
  // More than one argument, or bad base64, drops the authentication and returns to the greeted
  // state.
  if (words.size() > 2 || (words.size() == 2 && !DecodeBase64(words[1], &response))) {
    sasl_.reset();
    state_ = State::kGreeted;
    return Reply("501 Invalid base64 data");
  }
  // A bare SASL line sends an empty response.
  return AfterSasl(sasl_->Step(response, &challenge, &error), challenge, error);
}

bool LoginExchange::AfterSasl(SaslExchange::Result result, const std::string& challenge,
                              const std::string& error) {
  switch (result) {
    case SaslExchange::Result::kFailed:
      Log("authentication with " + Printable(mechanism_, 40) + " failed: " + error);
      sasl_.reset();
      state_ = State::kGreeted;
      return Reply("505 Authentication failed");
    case SaslExchange::Result::kContinue:
      state_ = State::kAuthenticating;
      // Example: challenge "abc" gives "334 YWJj"; an empty challenge gives a bare "334".
      return Reply(challenge.empty() ? "334" : "334 " + EncodeBase64(challenge));
    case SaslExchange::Result::kDone:
      break;
  }
  // Without SASL_SUCCESS_DATA the library sends its last data as a challenge and finishes on
  // the next step, so a finished exchange has nothing left to say.
  state_ = State::kAuthenticated;
  const int ssf = sasl_->Ssf();
  Log("authenticated " + Printable(sasl_->UserName(), 80) + " with " + mechanism_ +
      ", security layer " + (ssf > 0 ? "of strength " + std::to_string(ssf) : "none"));
  if (!Reply("235 Authentication successful")) return false;
  // The layer is installed only after 235 is sent, so the 235 goes out plain and every later line
  // is wrapped.
  if (ssf > 0) channel_.UseSecurityLayer(sasl_->Connection());
  return true;
}

bool LoginExchange::OnTermparms(const Words& words) {
  bool goOn;
  if (Configured(Step::kTermparms, &goOn)) return goOn;
  // A seven-word TERMPARMS can also trigger the separate kTermparms6 step, after the general
  // TERMPARMS step.
  if (words.size() == 7 && Configured(Step::kTermparms6, &goOn)) return goOn;
  if (state_ != State::kAuthenticated) return Reply("503 Not authenticated");
  bool valid = words.size() == 6 || words.size() == 7;
  // Counting from the command word, the fourth to seventh words (type, protocol, session and
  // render-tls) must each be 0 to 1000000; host and display are not checked.
  for (size_t i = 3; valid && i < words.size(); ++i) valid = Number(words[i], 0, 1000000);
  if (!valid) return Reply("501 Syntax: TERMPARMS host display type protocol session [render-tls]");
  return Reply("200 OK");
}

bool LoginExchange::OnParam(const Words& words) {
  bool goOn;
  if (Configured(Step::kParam, &goOn)) return goOn;
  if (state_ != State::kAuthenticated) return Reply("503 Not authenticated");
  if (words.size() < 3) return Reply("501 Syntax: PARAM key value");
  return Reply("200 OK");
}

bool LoginExchange::OnScreen(const Words& words) {
  bool goOn;
  if (Configured(Step::kScreen, &goOn)) return goOn;
  if (state_ != State::kAuthenticated) return Reply("503 Not authenticated");
  // Depth must be 1 to 64, and width and height 1 to 65535; the name is not checked.
  if (words.size() != 5 || !Number(words[2], 1, 64) || !Number(words[3], 1, 65535) ||
      !Number(words[4], 1, 65535))
    return Reply("501 Syntax: SCREEN name depth width height");
  return Reply("200 OK");
}

bool LoginExchange::OnEnd() {
  bool goOn;
  if (Configured(Step::kEnd, &goOn)) return goOn;
  if (state_ != State::kAuthenticated) return Reply("503 Not authenticated");
  // Without a configured id, login 7 gets "session7".
  const std::string sessionId =
      options_.sessionId.empty() ? "session" + std::to_string(number_) : options_.sessionId;
  if (!Reply(FinalReply(options_, sessionId, setup_.rfbPassword))) return false;
  state_ = State::kFinished;
  // The exchange always ends after the final reply.
  return Finish(options_.reply251 ? "login answered with 251" : "login complete");
}

}  // namespace login_server
