/*
 * Drives the SASL part of the login over LoginLink with a SaslSession. Start lets the library
 * choose a mechanism and keeps its initial response. Run sends AUTH and then reads replies in a
 * loop, handing each 334 challenge to AnswerChallenge until a 235 or a refusal arrives. state_
 * enforces the order: Start is allowed only from idle, and Run only after Start. Fail and
 * FailWithReply report the error through the link. A failed send or read only sets kFailed and
 * returns false.
 */
#include "login/sasl_exchange.h"

#include "login/login_errors.h"
#include "login/login_trace.h"

namespace hvcb {

bool SaslExchange::Fail(int error) {
  state_ = State::kFailed;
  link_.Fail(error);
  return false;
}

bool SaslExchange::FailWithReply(const Reply& reply) {
  state_ = State::kFailed;
  link_.FailWithReply(reply);
  return false;
}

bool SaslExchange::Start(const std::string& mechanisms) {
  // Any second Start, even one after a successful Start, is refused as a local error.
  if (state_ != State::kIdle) return Fail(kLocalAuthError);
  lastResult_ = sasl_.Start(mechanisms, &mechanism_, &initialResponse_);
  if (lastResult_ != SASL_OK && lastResult_ != SASL_CONTINUE) {
    LOGIN_TRACE_ERROR("sasl_client_start: %s", sasl_.ErrorDetail().c_str());
    return Fail(kLocalAuthError);
  }
  LOGIN_TRACE_DEBUG(1, "mechanism chosen: %s", mechanism_.c_str());
  state_ = State::kStarted;
  return true;
}

bool SaslExchange::Run() {
  if (state_ != State::kStarted) return Fail(kLocalAuthError);
  std::string line = "AUTH " + mechanism_;
  if (!initialResponse_.empty()) {
    std::string encoded;
    if (!Base64Encode(initialResponse_, &encoded)) {
      LOGIN_TRACE_ERROR("error base64 encoding sasl data");
      return Fail(kSaslEncodeError);
    }
    line += " " + encoded;
  }
  // The response is cleared once the AUTH line holds it. The state change below also makes a
  // repeated Run fail at the check above.
  initialResponse_.clear();
  state_ = State::kAuthenticating;
  if (!link_.SendLine(line)) {
    state_ = State::kFailed;
    return false;
  }
  for (;;) {
    Reply reply;
    if (!link_.ReadReply(&reply)) {
      state_ = State::kFailed;
      return false;
    }
    if (reply.tokens.empty()) {
      LOGIN_TRACE_ERROR("error in reply from server: %s", reply.line.c_str());
      return Fail(kReplyError);
    }
    // A 235 that arrives while the library still reports SASL_CONTINUE is not accepted. It falls
    // through to the 334 check and ends as a general error.
    if (reply.Is("235") && lastResult_ == SASL_OK) {
      LOGIN_TRACE_DEBUG(1, "authentication successful");
      state_ = State::kAccepted;
      return true;
    }
    if (reply.Is("505")) {
      LOGIN_TRACE_DEBUG(1, "authentication error: %s", reply.line.c_str());
      return FailWithReply(reply);
    }
    if (!reply.Is("334")) {
      LOGIN_TRACE_DEBUG(1, "general error");
      return FailWithReply(reply);
    }
    if (!AnswerChallenge(reply)) return false;
  }
}

bool SaslExchange::AnswerChallenge(const Reply& reply) {
  std::string challenge;
  // Only a two-token 334 is decoded. A bare 334, or one with extra tokens, steps the mechanism
  // with an empty challenge.
  if (reply.tokens.size() == 2 && !Base64Decode(reply.tokens[1], kMaxChallenge, &challenge)) {
    LOGIN_TRACE_ERROR("error base64 decoding sasl data");
    return Fail(kSaslDecodeError);
  }
  std::string response;
  lastResult_ = sasl_.Step(challenge, &response);
  if (lastResult_ != SASL_OK && lastResult_ != SASL_CONTINUE) {
    LOGIN_TRACE_DEBUG(1, "authentication failed: %s", sasl_.ErrorDetail().c_str());
    return Fail(kLocalAuthError);
  }
  std::string line = "SASL";
  if (!response.empty()) {
    std::string encoded;
    if (!Base64Encode(response, &encoded)) {
      LOGIN_TRACE_ERROR("error base64 encoding sasl data");
      return Fail(kSaslDecodeError);
    }
    line += " " + encoded;
  }
  if (!link_.SendLine(line)) {
    state_ = State::kFailed;
    return false;
  }
  return true;
}

}  // namespace hvcb
