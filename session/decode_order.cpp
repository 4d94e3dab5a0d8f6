/*
 * Tracks which pending rectangles block which others. Each entered rectangle counts the earlier
 * pending ones it overlaps and is listed as their dependent; leaving one releases the dependents
 * whose count falls to zero.
 */
#include "session/decode_order.h"

#include <algorithm>

bool DecodeArea::Overlaps(const DecodeArea& other) const {
  if (width <= 0 || height <= 0 || other.width <= 0 || other.height <= 0) return false;
  // Edges are half-open, so areas that only touch do not overlap: x 0 with width 10 against x 10
  // gives 10 < 10, which is false.
  return std::max(x, other.x) < std::min(x + width, other.x + other.width) &&
         std::max(y, other.y) < std::min(y + height, other.y + other.height);
}

bool DecodeOrder::Enter(uint64_t ticket, const DecodeArea& area) {
  Pending entry{area, 0, {}};
  for (auto& [earlier, pending] : pending_)
    if (pending.area.Overlaps(area)) {
      pending.dependents.push_back(ticket);
      ++entry.waitingFor;
    }
  const bool free = entry.waitingFor == 0;
  pending_.emplace(ticket, std::move(entry));
  return free;
}

std::vector<uint64_t> DecodeOrder::Leave(uint64_t ticket) {
  std::vector<uint64_t> started;
  auto it = pending_.find(ticket);
  if (it == pending_.end()) return started;
  for (uint64_t later : it->second.dependents) {
    auto dependent = pending_.find(later);
    if (dependent != pending_.end() && --dependent->second.waitingFor == 0)
      started.push_back(later);
  }
  pending_.erase(it);
  // Tickets rise in stream order, so sorting hands them back in that order.
  std::sort(started.begin(), started.end());
  return started;
}

bool DecodeOrder::Busy(const DecodeArea& area) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const auto& entry) { return entry.second.area.Overlaps(area); });
}
