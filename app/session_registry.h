#pragma once

#include <mutex>

#include "app/options.h"

class ClientConnection;

// What a session needs from the application that owns it: the options to copy and a place
// in the list of live sessions.
class SessionRegistry {
 public:
  virtual ~SessionRegistry() = default;
  virtual const QRDOptions& Options() const = 0;
  // False when the list is full.
  virtual bool AddSession(ClientConnection* session) = 0;
  virtual void RemoveSession(ClientConnection* session) = 0;
};

// The list of live sessions: 128 slots of non-owning pointers under one lock.
class SessionList : public SessionRegistry {
 public:
  static constexpr int kSlots = 128;

  explicit SessionList(const QRDOptions& options) : options_(options) {}
  const QRDOptions& Options() const override { return options_; }
  bool AddSession(ClientConnection* session) override;
  void RemoveSession(ClientConnection* session) override;
  int Count() const;

 protected:
  QRDOptions options_;

 private:
  mutable std::mutex mutex_;
  ClientConnection* slots_[kSlots] = {};
};
