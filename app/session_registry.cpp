/*
 * Keeps sessions in a fixed array of slots under a mutex, where a null slot is free: adding fills
 * the lowest free slot, removing clears the first matching slot.
 */
#include "app/session_registry.h"

#include "app/log.h"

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
  // Free slots can sit anywhere, so counting walks every slot.
  for (auto* slot : slots_) n += slot != nullptr;
  return n;
}
