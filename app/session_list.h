#pragma once

#include <mutex>

#include "core/options.h"
#include "session/session_registry.h"

// The list of live sessions: 128 slots of non-owning pointers under one lock. Sessions started
// for a message file send the message that the file holds.
class SessionList : public SessionRegistry {
 public:
  static constexpr int kSlots = 128;

  explicit SessionList(const QRDOptions& options) : options_(options) {}
  const QRDOptions& Options() const override { return options_; }
  bool AddSession(ClientConnection* session) override;
  void RemoveSession(ClientConnection* session) override;
  std::optional<ApplicationMessage> MessageFor(const QRDOptions& options) const override;
  void RememberCredentials(const std::string& user, const std::string& password) override {
    options_.userName = user;
    options_.password = password;
  }
  int Count() const;

 protected:
  QRDOptions options_;

 private:
  mutable std::mutex mutex_;
  ClientConnection* slots_[kSlots] = {};
};
