#pragma once

#include <string>

#include "login/reply.h"

namespace hvcb {

// What the protocol steps need from the login client: one request line out, one reply line
// in, and the two ways a step fails. A call that returns false has already set the error and,
// unless only the security layer's encoding failed, closed the connection.
class LoginLink {
 public:
  virtual ~LoginLink() = default;
  virtual bool SendLine(const std::string& line) = 0;
  virtual bool ReadReply(Reply* reply) = 0;
  // Sets the error code and closes the connection.
  virtual void Fail(int error) = 0;
  // An error reply from the server: error 4 with the reply's code and text; closes.
  virtual void FailWithReply(const Reply& reply) = 0;
};

}  // namespace hvcb
