#pragma once

#include <cstdint>
#include <map>
#include <vector>

// An area of the framebuffer that a rectangle touches: what it writes (the framebuffer and, for
// a codec rectangle, the keyframe buffer) and what it reads there (the keyframe under a
// difference stream, the source of a CopyRect).
struct DecodeArea {
  int x = 0, y = 0, width = 0, height = 0;

  bool Overlaps(const DecodeArea& other) const;
};

// The order the rectangles of an update keep while the decode pool finishes some of them on
// its workers and the update thread decodes the others: a rectangle waits for every earlier
// rectangle still pending whose area overlaps its own, and for nothing else. Rectangles that
// touch disjoint areas give the same framebuffer in any order; whatever else rectangles share
// (the image cache, the notices to the server, the fidelity map, the painting) goes strictly
// in stream order, which the pool keeps apart from this. Not thread-safe: the pool calls it
// under its lock.
class DecodeOrder {
 public:
  // Enters the next rectangle in stream order; true when it may start at once.
  bool Enter(uint64_t ticket, const DecodeArea& area);
  // The rectangle is finished: the rectangles that may start now, in stream order.
  std::vector<uint64_t> Leave(uint64_t ticket);
  // Whether a rectangle entered and not finished touches the area: what the update thread
  // waits out before it changes or reads the area itself.
  bool Busy(const DecodeArea& area) const;
  bool Empty() const { return pending_.empty(); }

 private:
  struct Pending {
    DecodeArea area;
    int waitingFor = 0;
    std::vector<uint64_t> dependents;
  };
  std::map<uint64_t, Pending> pending_;
};
