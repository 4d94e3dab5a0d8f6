#include "app/session_list.h"

#include "app/message_file.h"
#include "core/log.h"

bool SessionList::AddSession(ClientConnection* session) {
  std::lock_guard lock(mutex_);
  for (auto& slot : slots_) {
    if (!slot) {
      slot = session;
      viewerLog.WriteLine(4, "Registered connection with app\n");
      return true;
    }
  }
  viewerLog.WriteLine(-1, "Client list overflow!\n");
  return false;
}

void SessionList::RemoveSession(ClientConnection* session) {
  std::lock_guard lock(mutex_);
  for (auto& slot : slots_) {
    if (slot == session) {
      slot = nullptr;
      viewerLog.WriteLine(4, "Deregistered connection from app\n");
      return;
    }
  }
  viewerLog.WriteLine(-1, "Client not found for deregistering!\n");
}

int SessionList::Count() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto* slot : slots_) n += slot != nullptr;
  return n;
}

std::optional<ApplicationMessage> SessionList::MessageFor(const QRDOptions& options) const {
  if (options.messageFile.empty()) return std::nullopt;
  const MessageFile message = ReadMessageFile(options.messageFile);
  if (!message.valid) return std::nullopt;
  return ApplicationMessage{message.destinationApp, message.messageId, message.body};
}
