#pragma once

#include <mutex>

#include "core/options.h"
#include "session/session_registry.h"

// The list of live sessions: 128 slots of non-owning pointers under one lock, in registration
// order with the empty slots at the end. Sessions started for a message file send the message
// that the file holds. The application object adds its reactions (boxes, the quit request) on
// top; on its own the list serves tests and tools that run sessions without the program.
class SessionList : public SessionRegistry {
 public:
  static constexpr int kSlots = 128;

  explicit SessionList(const QRDOptions& options) : options_(options) {}
  const QRDOptions& Options() const override { return options_; }
  // False when all slots are taken ("Client list overflow!" is logged).
  bool AddSession(ClientConnection* session) override;
  // An unknown session is logged ("Client not found for deregistering!").
  void RemoveSession(ClientConnection* session) override;
  std::optional<ApplicationMessage> MessageFor(const QRDOptions& options) const override;
  void RememberCredentials(const std::string& user, const std::string& password) override {
    options_.userName = user;
    options_.password = password;
  }
  int Count() const;
  // The session registered first, if any.
  ClientConnection* First() const;
  bool Contains(const ClientConnection* session) const;

 protected:
  // RemoveSession's work: false when the session is not in the list; left is the number of
  // sessions after the call.
  bool Remove(ClientConnection* session, int* left);

  QRDOptions options_;

 private:
  mutable std::mutex mutex_;
  ClientConnection* slots_[kSlots] = {};
  int count_ = 0;
};
