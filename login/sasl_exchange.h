#pragma once

#include <string>

#include "login/login_link.h"
#include "login/sasl_session.h"

namespace hvcb {

// The SASL part of the login protocol as explicit states:
//   Start: the library chooses a mechanism from the list and makes its initial response;
//   Run:   "AUTH <mechanism> [<initial response>]", then each "334 [<challenge>]" is stepped
//          and answered with "SASL [<response>]" until "235" (accepted, and only when the
//          library also reports success) or a refusal.
// Data on the wire is base64. Failures set the error through the link and close it.
class SaslExchange {
 public:
  // Challenges decode to at most this many bytes.
  static constexpr size_t kMaxChallenge = 8192;

  SaslExchange(SaslSession& sasl, LoginLink& link) : sasl_(sasl), link_(link) {}

  bool Start(const std::string& mechanisms);
  // The mechanism chosen by Start.
  const std::string& Mechanism() const { return mechanism_; }
  bool Run();

 private:
  enum class State { kIdle, kStarted, kAuthenticating, kAccepted, kFailed };

  bool Fail(int error);
  bool FailWithReply(const Reply& reply);
  // Steps the mechanism with a 334 challenge and sends the answer.
  bool AnswerChallenge(const Reply& reply);

  SaslSession& sasl_;
  LoginLink& link_;
  State state_ = State::kIdle;
  std::string mechanism_;
  std::string initialResponse_;
  int lastResult_ = SASL_CONTINUE;
};

}  // namespace hvcb
