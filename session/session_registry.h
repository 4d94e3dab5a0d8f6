#pragma once

#include <optional>
#include <string>

#include "core/options.h"

class ClientConnection;

// An application message that a session sends to its render node once the session is up:
// the destination application, the message id and the body, as a message file names them.
struct ApplicationMessage {
  std::string destinationApp;
  std::string messageId;
  std::string body;
};

// What a session needs from the application that owns it: the options to copy, a place in the
// list of live sessions, and the message it was started for. The program shell fills it in;
// the session knows nothing of the shell.
class SessionRegistry {
 public:
  virtual ~SessionRegistry() = default;
  virtual const QRDOptions& Options() const = 0;
  // False when the list is full.
  virtual bool AddSession(ClientConnection* session) = 0;
  virtual void RemoveSession(ClientConnection* session) = 0;
  // The credentials a login used, kept in the application-wide options so that the next
  // attempt starts from them.
  virtual void RememberCredentials(const std::string& /*user*/, const std::string& /*password*/) {}
  // The message a session with these options sends after its handshake; none when the options
  // name no message file or the file is not a valid one.
  virtual std::optional<ApplicationMessage> MessageFor(const QRDOptions& /*options*/) const {
    return std::nullopt;
  }
};
