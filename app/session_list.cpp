/*
 * Keeps live sessions in a fixed array under a mutex, packed at the front in registration order;
 * each method holds the lock for its whole body. Removal shifts later entries down to keep the
 * packing.
 */
#include "app/session_list.h"

#include <algorithm>

#include "app/message_file.h"
#include "core/log.h"

bool SessionList::AddSession(ClientConnection* session) {
  std::lock_guard lock(mutex_);
  // A full list stores nothing and reports false.
  if (count_ == kSlots) {
    viewerLog.WriteLine(-1, "Client list overflow!\n");
    return false;
  }
  slots_[count_++] = session;
  viewerLog.WriteLine(4, "Registered connection with app\n");
  return true;
}

bool SessionList::Remove(ClientConnection* session, int* left) {
  std::lock_guard lock(mutex_);
  ClientConnection** end = slots_ + count_;
  ClientConnection** found = std::find(slots_, end, session);
  // A null or unlisted session changes nothing; left still receives the current count.
  if (!session || found == end) {
    *left = count_;
    viewerLog.WriteLine(-1, "Client not found for deregistering!\n");
    return false;
  }
  // With A B C listed, removing B copies C into index 1, clears index 2, and count_ drops from 3
  // to 2.
  std::copy(found + 1, end, found);
  slots_[--count_] = nullptr;
  *left = count_;
  viewerLog.WriteLine(4, "Deregistered connection from app\n");
  return true;
}

void SessionList::RemoveSession(ClientConnection* session) {
  int left = 0;
  Remove(session, &left);
}

int SessionList::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

ClientConnection* SessionList::First() const {
  std::lock_guard lock(mutex_);
  return count_ > 0 ? slots_[0] : nullptr;
}

bool SessionList::Contains(const ClientConnection* session) const {
  std::lock_guard lock(mutex_);
  return session && std::find(slots_, slots_ + count_, session) != slots_ + count_;
}

std::optional<ApplicationMessage> SessionList::MessageFor(const QRDOptions& options) const {
  // Takes no lock and reads the options passed in, not options_; no file named, or an invalid
  // file, gives no message.
  if (options.messageFile.empty()) return std::nullopt;
  const MessageFile message = ReadMessageFile(options.messageFile);
  if (!message.valid) return std::nullopt;
  return ApplicationMessage{message.destinationApp, message.messageId, message.body};
}
